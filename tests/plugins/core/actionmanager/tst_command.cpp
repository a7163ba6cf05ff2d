/*
 * Exercises Context list arithmetic and the way a command registered with ActionManager chooses,
 * replaces, describes and hides the actions behind its id. Contexts are written as space-separated
 * letters, which ctx() turns into ids and letters() prints back for comparison. Because QTest
 * calls init() and cleanup() around each data row, every row registers its ids with newly built
 * services. The command tests follow one path: register actions under contexts, switch the active
 * ones with setContext(), then look through the command's proxy with representedBy() to see which
 * action it stands for.
 */
#include "coreservicesfixture.h"

#include <core/actionmanager/actionmanager.h>

#include <utils/proxyaction.h>

#include <QAction>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace Core;

namespace {

// "A B" -> the context of the ids A and B, built with add() so repeats stay.
Context ctx(const QString &letters)
{
    // An empty string gives an empty Context, not one holding a null id, because empty parts are
    // skipped. The letter G is replaced by kGlobalContext, so "Z G" becomes Z followed by the
    // global context.
    Context context;
    for (const QString &name : letters.split(' ', Qt::SkipEmptyParts))
        context.add(Utils::Id(name == "G" ? QString(kGlobalContext) : name));
    return context;
}

// Reverses ctx() for plain letters only. The global context is printed with its own text, not as
// G, so rows compared through this function do without G.
QString letters(const Context &context)
{
    QStringList names;
    for (Utils::Id id : context)
        names << id.toString();
    return names.join(' ');
}

// Looks behind the proxy that Command::action() hands out. The cast is unchecked and relies on
// that action being a Utils::ProxyAction. The result is null while no registered action serves an
// active context.
QAction *representedBy(Command *command)
{
    return static_cast<Utils::ProxyAction *>(command->action())->action();
}

} // namespace

class tst_Command : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void contextArithmetic_data();
    void contextArithmetic();
    void contextQueriesAndDebug();
    void firstActiveContextWins_data();
    void firstActiveContextWins();
    void repeatedRegistrationWarnsAndReplaces();
    void defaultsGiveWayToExplicitKeys();
    void description_data();
    void description();
    void hideAttributeMakesTheUnservedCommandDisappear();

private:
    std::unique_ptr<CoreTest::CoreServicesFixture> m_services;
};

void tst_Command::init()
{
    m_services = std::make_unique<CoreTest::CoreServicesFixture>();
}

void tst_Command::cleanup()
{
    m_services.reset();
}

void tst_Command::contextArithmetic_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QString>("expected");

    // B is already there and is skipped, C is appended: A B C.
    QTest::newRow("+= skips ids present") << "A B" << "+=" << "B C" << "A B C";
    // The right side is taken from left to right: C is appended, then B, and the second C is
    // skipped because the first has just been added.
    QTest::newRow("+= in the other's order") << "A" << "+=" << "C B C" << "A C B";
    QTest::newRow("+= id present") << "A B" << "+=id" << "B" << "A B";
    // Here the operand is the very list being extended. All its ids are present, so the list must
    // come out as it went in.
    QTest::newRow("+= itself") << "A B" << "+=self" << "" << "A B";
    QTest::newRow("add keeps repeats") << "A B" << "add" << "B C" << "A B B C";
    // One -= takes out one occurrence, so A B B loses its first B and keeps the second.
    QTest::newRow("-= first occurrence") << "A B B" << "-=id" << "B" << "A B";
    QTest::newRow("-= absent id") << "A" << "-=id" << "C" << "A";
    // Each id on the right removes one occurrence: B takes the first B, C takes the C, and the
    // last B stays, leaving A B.
    QTest::newRow("-= context") << "A B C B" << "-=" << "B C" << "A B";
    // Operand and target are one list again, this time shrinking while it is being subtracted; the
    // result must still be empty.
    QTest::newRow("-= itself") << "A B" << "-=self" << "" << "";
    QTest::newRow("removeAt 0") << "A B" << "removeAt" << "0" << "B";
    // Valid positions run from 0 to size - 1. This row and the next step just past either end,
    // where the call must leave the list alone.
    QTest::newRow("removeAt -1") << "A B" << "removeAt" << "-1" << "A B";
    QTest::newRow("removeAt size") << "A B" << "removeAt" << "2" << "A B";
    // Unlike +=, prepend does not look for the id first, so B ends up in the list twice.
    QTest::newRow("prepend present") << "A B" << "prepend" << "B" << "B A B";
}

void tst_Command::contextArithmetic()
{
    QFETCH(QString, start);
    QFETCH(QString, op);
    QFETCH(QString, arg);
    QFETCH(QString, expected);

    Context context = ctx(start);
    // An op that matches no branch would leave the context as ctx(start) built it, so a new row
    // with a new op needs its own branch here.
    if (op == "+=")
        context += ctx(arg);
    else if (op == "+=id")
        context += Utils::Id(arg);
    else if (op == "+=self")
        context += context;
    else if (op == "add")
        context.add(ctx(arg));
    else if (op == "-=id")
        context -= Utils::Id(arg);
    else if (op == "-=")
        context -= ctx(arg);
    else if (op == "-=self")
        context -= context;
    else if (op == "removeAt")
        context.removeAt(arg.toInt());
    else if (op == "prepend")
        context.prepend(Utils::Id(arg));
    QCOMPARE(letters(context), expected);
}

void tst_Command::contextQueriesAndDebug()
{
    // The constructor keeps repeats, as add() does, hence a size of 3. indexOf() gives the first
    // of the two positions of A, and -1 for an id that is absent.
    const Context context(Utils::Id("A"), Utils::Id("B"), Utils::Id("A"));
    QCOMPARE(context.size(), 3);
    QCOMPARE(context.indexOf(Utils::Id("A")), 0);
    QCOMPARE(context.indexOf(Utils::Id("C")), -1);
    QVERIFY(context.contains(Utils::Id("B")));
    // Equality takes both order and repeats into account: A B A differs from A B, and A B from B
    // A.
    QVERIFY(context == ctx("A B A"));
    QVERIFY(context != ctx("A B"));
    QVERIFY(ctx("A B") != ctx("B A"));

    QString text;
    // The stream appends to the string, so the text is cleared before the second use. trimmed()
    // drops the blank QDebug may put after an item.
    QDebug(&text) << Context();
    QCOMPARE(text.trimmed(), QStringLiteral("Context()"));
    text.clear();
    QDebug(&text) << ctx("A G");
    QCOMPARE(text.trimmed(), QStringLiteral("Context(A, Global Context)"));
}

void tst_Command::firstActiveContextWins_data()
{
    QTest::addColumn<QString>("active");
    QTest::addColumn<QString>("chosen"); // object name, or "none"

    // In the test p is registered for X, q for Y and r for the global context. The first active
    // context that has an action decides, so "Y X" gives q.
    QTest::newRow("Y before X") << "Y X" << "q";
    QTest::newRow("X before Y") << "X Y" << "p";
    QTest::newRow("neither") << "Z" << "none";
    QTest::newRow("nothing active") << "" << "none";
    QTest::newRow("global") << "Z G" << "r";
    // The global context is no last resort: standing first, it beats X, although p is registered
    // for X.
    QTest::newRow("global before X") << "G X" << "r";
}

void tst_Command::firstActiveContextWins()
{
    QFETCH(QString, active);
    QFETCH(QString, chosen);

    QAction p, q, r;
    p.setObjectName("p");
    q.setObjectName("q");
    r.setObjectName("r");
    const Utils::Id id("Kestrava.Action.Choice");
    // With X active before p is registered, the command starts out active. The spy further down
    // can then count only what the switch to the row's contexts causes.
    ActionManager::setContext(ctx("X"));
    Command *command = ActionManager::registerAction(&p, id, ctx("X"));
    // Registering a second action under a known id gives back the same Command, which now chooses
    // between both.
    QCOMPARE(ActionManager::registerAction(&q, id, ctx("Y")), command);
    ActionManager::registerAction(&r, id, Context()); // empty: the global context
    QCOMPARE(command->actionForContext(Utils::Id(kGlobalContext)), &r);
    QVERIFY(command->isActive());

    QSignalSpy activeChanged(command, &Command::activeStateChanged);
    ActionManager::setContext(ctx(active));
    QCOMPARE(command->context(), ctx(active));
    QAction *represented = representedBy(command);
    QCOMPARE(represented ? represented->objectName() : QStringLiteral("none"), chosen);
    QCOMPARE(command->isActive(), chosen != "none");
    // The command was active before the switch. Going from p to q or r keeps it active and sends
    // nothing; only losing its action altogether sends one signal.
    QCOMPARE(activeChanged.count(), chosen == "none" ? 1 : 0);

    // Triggering the command reaches the chosen action only.
    QSignalSpy pTriggered(&p, &QAction::triggered);
    QSignalSpy qTriggered(&q, &QAction::triggered);
    QSignalSpy rTriggered(&r, &QAction::triggered);
    command->action()->trigger();
    // The three counts are joined into one string in the order p, q, r, so q alone gives "010" and
    // a command without an action gives "000".
    QCOMPARE(QString("%1%2%3").arg(pTriggered.count()).arg(qTriggered.count()).arg(rTriggered.count()),
             QString(chosen == "p" ? "100" : chosen == "q" ? "010" : chosen == "r" ? "001" : "000"));
}

void tst_Command::repeatedRegistrationWarnsAndReplaces()
{
    QAction p(QStringLiteral("P"));
    p.setObjectName("p");
    // Allocated on the heap because the test deletes it halfway, while the command still refers to
    // it.
    auto *q = new QAction(QStringLiteral("Q"));
    q->setObjectName("q");
    const Utils::Id id("Kestrava.Action.Twice");
    ActionManager::setContext(ctx("X"));
    Command *command = ActionManager::registerAction(&p, id, ctx("X Y"));

    // One warning is expected for each context that both registrations share. ignoreMessage() has
    // to come before the call that warns, and it fails the test if the message never appears.
    QTest::ignoreMessage(QtWarningMsg, "addOverrideAction q/Q: Action p/P is already registered for context Y.");
    QTest::ignoreMessage(QtWarningMsg, "addOverrideAction q/Q: Action p/P is already registered for context X.");
    ActionManager::registerAction(q, id, ctx("Y X"));
    QCOMPARE(representedBy(command), q);

    // The earlier action does not come back when the later one goes.
    delete q;
    ActionManager::setContext(ctx("X"));
    QCOMPARE(representedBy(command), nullptr);
    QVERIFY(!command->isActive());
    QCOMPARE(command->actionForContext(Utils::Id("X")), nullptr);

    QAction r(QStringLiteral("R"));
    r.setObjectName("r");
    // The gap in "Action  is" is where the old action's name would stand. The entry for X outlives
    // the deleted q, so registering r still counts as a repeat and warns, yet r takes the place.
    QTest::ignoreMessage(QtWarningMsg, "addOverrideAction r/R: Action  is already registered for context X.");
    ActionManager::registerAction(&r, id, ctx("X"));
    QCOMPARE(representedBy(command), &r);
}

void tst_Command::defaultsGiveWayToExplicitKeys()
{
    QAction action(QStringLiteral("Apply"));
    Command *command = ActionManager::registerAction(&action, Utils::Id("Kestrava.Action.Keys"), ctx("G"));
    QAction shown(QStringLiteral("Apply Style"));
    std::unique_ptr<QToolButton> button(Command::toolButtonWithAppendedShortcut(&shown, command));
    QCOMPARE(button->defaultAction(), &shown);
    // Created before any key is set, so the counts below start from zero.
    QSignalSpy changed(command, &Command::keySequenceChanged);

    // No explicit key has been set yet, so the default becomes the effective shortcut and is
    // signalled.
    command->setDefaultKeySequence(QKeySequence("Ctrl+A"));
    QCOMPARE(command->keySequence(), QKeySequence("Ctrl+A"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(shown.toolTip(), command->stringWithAppendedShortcut("Apply Style"));
    QVERIFY(shown.toolTip() != QStringLiteral("Apply Style"));

    // From here on the keys are explicit. The two default calls below only change the stored
    // default, ending at Ctrl+D, while the effective key stays Ctrl+B and the count stays at 2.
    command->setKeySequences({QKeySequence("Ctrl+B")});
    QCOMPARE(changed.count(), 2);
    command->setDefaultKeySequence(QKeySequence("Ctrl+C"));
    command->setDefaultKeySequences({QKeySequence("Ctrl+D")});
    QCOMPARE(command->keySequences(), QList<QKeySequence>{QKeySequence("Ctrl+B")});
    QCOMPARE(command->defaultKeySequences(), QList<QKeySequence>{QKeySequence("Ctrl+D")});
    QCOMPARE(changed.count(), 2);

    command->setKeySequences({QKeySequence("Ctrl+B")}); // unchanged, still signalled
    QCOMPARE(changed.count(), 3);

    // The augmented tool tip follows the shortcut and the action's own text.
    QCOMPARE(shown.toolTip(), Utils::ProxyAction::stringWithAppendedShortcut("Apply Style", QKeySequence("Ctrl+B")));
    shown.setText(QStringLiteral("Restyle"));
    QCOMPARE(shown.toolTip(), Utils::ProxyAction::stringWithAppendedShortcut("Restyle", QKeySequence("Ctrl+B")));
}

void tst_Command::description_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // The rows follow the order of fallback: the command's own description, then the action's text
    // without accelerator marks, then the id.
    QTest::newRow("own description") << "Open a file" << "&Open" << "Open a file";
    QTest::newRow("text without accelerator") << "" << "&Open" << "Open";
    // A doubled ampersand stands for a literal one and a single one is dropped, so "Save && E&xit"
    // reads "Save & Exit".
    QTest::newRow("literal ampersand") << "" << "Save && E&xit" << "Save & Exit";
    QTest::newRow("nothing: the id") << "" << "" << "Kestrava.Action.Described";
}

void tst_Command::description()
{
    QFETCH(QString, description);
    QFETCH(QString, text);
    QFETCH(QString, expected);

    QAction action(text);
    Command *command = ActionManager::registerAction(&action, Utils::Id("Kestrava.Action.Described"), ctx("G"));
    command->setDescription(description);
    QCOMPARE(command->description(), expected);
}

void tst_Command::hideAttributeMakesTheUnservedCommandDisappear()
{
    QAction action(QStringLiteral("Preset"));
    ActionManager::setContext(ctx("X"));
    Command *command = ActionManager::registerAction(&action, Utils::Id("Kestrava.Action.Hidden"), ctx("Y"));
    // Without the attribute, a command that no active context serves stays visible and is merely
    // disabled.
    QVERIFY(command->action()->isVisible() && !command->action()->isEnabled());
    // Setting the attribute takes effect at once, without waiting for the next context switch;
    // removing it below must bring the action back just as directly.
    command->setAttribute(Command::HideWhenUnavailable);
    QVERIFY(command->hasAttribute(Command::HideWhenUnavailable));
    QVERIFY(!command->action()->isVisible());
    ActionManager::setContext(ctx("Y"));
    QVERIFY(command->action()->isVisible() && command->isActive());
    ActionManager::setContext(ctx("X"));
    command->removeAttribute(Command::HideWhenUnavailable);
    QVERIFY(!command->hasAttribute(Command::HideWhenUnavailable));
    QVERIFY(command->action()->isVisible());
}

QTEST_MAIN(tst_Command)
#include "tst_command.moc"
