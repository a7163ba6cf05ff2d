/*
 * Checks an action that stands in for another one: state flows from the real action to the proxy,
 * and triggering flows back. initialize gives the proxy its first appearance, while setAction
 * chooses the action it follows and forwards to. Attributes decide whether the proxy hides when it
 * has no action and whether it takes over later texts. The last test covers the tip, which is
 * built from a plain text and the shortcut.
 */
#include <utils/proxyaction.h>

#include <QActionGroup>
#include <QSignalSpy>
#include <QTest>

using Utils::ProxyAction;

class tst_ProxyAction : public QObject
{
    Q_OBJECT

private slots:
    void mirrorsAndForwards();
    void exclusiveGroupKeepsItsChoice();
    void withoutActionIsDisabledOrHidden();
    void followsTextOnlyWhenAsked();
    void toolTipCarriesTheShortcut();
};

void tst_ProxyAction::mirrorsAndForwards()
{
    QAction single(QStringLiteral("&Single"));
    single.setCheckable(true);
    ProxyAction proxy;
    proxy.initialize(&single);
    proxy.setAction(&single);
    QCOMPARE(proxy.text(), QStringLiteral("&Single"));
    QVERIFY(proxy.isCheckable() && proxy.isEnabled() && !proxy.isChecked());

    QSignalSpy triggered(&single, &QAction::triggered);
    // The trigger reaches the real action, which toggles its check mark, and the new state comes
    // back to the proxy.
    proxy.trigger();
    QCOMPARE(triggered.count(), 1);
    QVERIFY(single.isChecked() && proxy.isChecked());

    single.setChecked(false);
    single.setEnabled(false);
    QVERIFY(!proxy.isChecked() && !proxy.isEnabled());
    single.setEnabled(true);
    single.setVisible(false);
    QVERIFY(!proxy.isVisible());

    // Triggering a disabled proxy or one whose action went away reaches nothing.
    auto *gone = new QAction;
    // From here on the proxy no longer follows the first action, so that action's trigger count
    // must stay at 1.
    proxy.setAction(gone);
    delete gone;
    QVERIFY(!proxy.isEnabled());
    // Enabling the proxy by hand lets the trigger get past the disabled state, so the missing
    // action itself is put to the test.
    proxy.setEnabled(true);
    proxy.trigger();
    QCOMPARE(triggered.count(), 1);
}

void tst_ProxyAction::exclusiveGroupKeepsItsChoice()
{
    QActionGroup group(nullptr);
    group.setExclusive(true);
    // The group owns the actions it creates from a text, so they need no deletion here.
    QAction *first = group.addAction(QStringLiteral("Dark"));
    QAction *second = group.addAction(QStringLiteral("Light"));
    first->setCheckable(true);
    second->setCheckable(true);
    first->setChecked(true);
    ProxyAction proxy;
    proxy.initialize(first);
    proxy.setAction(first);

    // Triggering the checked entry of an exclusive group leaves it checked.
    proxy.trigger();
    QVERIFY(first->isChecked());
    QVERIFY(proxy.isChecked());
}

void tst_ProxyAction::withoutActionIsDisabledOrHidden()
{
    ProxyAction proxy;
    QVERIFY(!proxy.isEnabled());
    QVERIFY(proxy.isVisible());
    // The attribute takes effect at once on a proxy without an action, and taking it away below
    // brings the disabled proxy back into view.
    proxy.setAttribute(ProxyAction::Hide);
    QVERIFY(!proxy.isVisible());
    QAction action(QStringLiteral("Open"));
    proxy.setAction(&action);
    QVERIFY(proxy.isVisible() && proxy.isEnabled());
    proxy.setAction(nullptr);
    QVERIFY(!proxy.isVisible());
    proxy.removeAttribute(ProxyAction::Hide);
    QVERIFY(proxy.isVisible() && !proxy.isEnabled());
}

void tst_ProxyAction::followsTextOnlyWhenAsked()
{
    QAction first(QStringLiteral("First"));
    QAction second(QStringLiteral("Second"));
    ProxyAction proxy;
    proxy.initialize(&first);
    proxy.setAction(&second);
    // The text still comes from initialize, although the proxy already follows the second action.
    QCOMPARE(proxy.text(), QStringLiteral("First"));
    proxy.setAttribute(ProxyAction::UpdateText);
    // Setting the attribute fetches the current text right away, without waiting for the next
    // change.
    QCOMPARE(proxy.text(), QStringLiteral("Second"));
    second.setText(QStringLiteral("Renamed"));
    QCOMPARE(proxy.text(), QStringLiteral("Renamed"));
}

void tst_ProxyAction::toolTipCarriesTheShortcut()
{
    QAction open(QStringLiteral("Open"));
    ProxyAction proxy;
    proxy.initialize(&open);
    proxy.setShortcutVisibleInToolTip(true);
    QCOMPARE(proxy.toolTip(), QStringLiteral("Open"));
    proxy.setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    const QString withShortcut = ProxyAction::stringWithAppendedShortcut("Open", QKeySequence("Ctrl+O"));
    // Shortcuts are spelt differently on each platform, so the check asks for the native form
    // instead of a fixed text.
    QVERIFY(withShortcut.startsWith("Open") && withShortcut.contains(QKeySequence("Ctrl+O").toString(QKeySequence::NativeText)));
    QCOMPARE(proxy.toolTip(), withShortcut);
    // A new tip keeps the shortcut; a cleared shortcut leaves the plain tip.
    proxy.setToolTip(QStringLiteral("Open a file"));
    QCOMPARE(proxy.toolTip(), ProxyAction::stringWithAppendedShortcut("Open a file", QKeySequence("Ctrl+O")));
    proxy.setShortcut(QKeySequence());
    // The plain tip must have been kept apart from the shown one, or the shortcut could not be
    // taken out again.
    QCOMPARE(proxy.toolTip(), QStringLiteral("Open a file"));
    QCOMPARE(ProxyAction::stringWithAppendedShortcut("Open", QKeySequence()), QStringLiteral("Open"));
}

// Actions belong to the GUI part of Qt, so this test runs with a GUI application object.
QTEST_MAIN(tst_ProxyAction)
#include "tst_proxyaction.moc"
