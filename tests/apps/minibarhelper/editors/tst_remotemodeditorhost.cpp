#include <remoteformeditor.h>
#include <remotemodeditorhost.h>

#include <controls/labelbutton.h>
#include <controls/switchbutton.h>

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

using MinibarHelperProtocol::ModChangeRequest;

class tst_RemoteModEditorHost : public QObject
{
    Q_OBJECT

private slots:
    void showsPlaceholderWithoutBusiness();
    void resolvesEditorKind_data();
    void resolvesEditorKind();
    void unknownKindShowsErrorAndSendsNothing();
    void appliesStateOnlyWhenSomethingChanged();
    void enabledChangeReappliesWithoutRebuild();
    void otherKindRebuilds();
    void requestsCarryEitherEnabledOrAction();
    void switchesAreCompactExceptBrisal();
};

namespace {

const QJsonObject AmProfile{{"Rate", 1000}, {"Depth", 50}, {"Shape", "Square"}};

LabelButton *rateButton(RemoteModEditorHost &host)
{
    return host.findChild<LabelButton *>(QStringLiteral("btnRate"));
}

ModChangeRequest requestAt(const QSignalSpy &spy, int index)
{
    return spy.at(index).at(0).value<ModChangeRequest>();
}

} // namespace

void tst_RemoteModEditorHost::showsPlaceholderWithoutBusiness()
{
    RemoteModEditorHost host;
    QCOMPARE(host.objectName(), QStringLiteral("remoteModEditorHost"));
    QVERIFY(!host.editor());
    QCOMPARE(host.placeholderText(), QStringLiteral("Select a modulation item."));
    RemoteNumericFieldSpec spec;
    QVERIFY(!host.numericFieldSpec(QStringLiteral("Rate"), &spec));
}

void tst_RemoteModEditorHost::resolvesEditorKind_data()
{
    QTest::addColumn<QString>("editorKind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("editorClass");

    QTest::newRow("simple follows the name") << "simple" << "Digital  Ramp" << "digital-ramp" << "RemoteRampPanel";
    QTest::newRow("blank follows the name") << "   " << "AM" << "am" << "RemoteAmPanel";
    QTest::newRow("missing follows the name") << "" << "Pulse" << "pulse" << "RemotePulsePanel";
    QTest::newRow("capitals and blanks") << " Digital " << "Whatever" << "digital" << "RemoteDigitalPanel";
    QTest::newRow("own kind wins") << "multitone" << "AM" << "multitone" << "RemoteMultitonePanel";
    QTest::newRow("brisal") << "brisal" << "Brisal" << "brisal" << "RemoteBrisalPanel";
}

void tst_RemoteModEditorHost::resolvesEditorKind()
{
    QFETCH(QString, editorKind);
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, editorClass);

    QCOMPARE(resolveEditorKind(editorKind, name), kind);
    RemoteModEditorHost host;
    host.setBusiness("b1", name, name, {}, editorKind, {}, 1, false);
    QCOMPARE(host.editorKind(), kind);
    QVERIFY(host.editor());
    QCOMPARE(QString::fromLatin1(host.editor()->metaObject()->className()), editorClass);
    QVERIFY(host.placeholderText().isEmpty());
}

void tst_RemoteModEditorHost::unknownKindShowsErrorAndSendsNothing()
{
    RemoteModEditorHost host;
    QSignalSpy requests(&host, &RemoteModEditorHost::changeRequested);
    host.setBusiness("b1", "Hologram", "Hologram Mode", {{"Rate", "fast"}}, "simple", {{"x", QJsonArray{}}}, 3, true);
    QVERIFY(!host.editor());
    QCOMPARE(host.placeholderText(), QStringLiteral("No UI editor is available for Hologram Mode."));
    // The form factory compares exactly: only the host normalises kinds.
    QVERIFY(!createRemoteFormEditor(QStringLiteral("AM"), nullptr));
    QVERIFY(!createRemoteFormEditor(QStringLiteral("digital"), nullptr));
    host.commitNumericValue(QStringLiteral("Rate"), 5);
    host.setNumericEditActive(QStringLiteral("Rate"), true);
    QCOMPARE(requests.count(), 0);
}

void tst_RemoteModEditorHost::appliesStateOnlyWhenSomethingChanged()
{
    RemoteModEditorHost host;
    QSignalSpy requests(&host, &RemoteModEditorHost::changeRequested);
    host.setBusiness("am", "AM", "AM", AmProfile, "am", {}, 4, false);
    const QString shown = rateButton(host)->labelText();
    QVERIFY(!shown.isEmpty());

    // A second identical snapshot leaves the widgets alone.
    rateButton(host)->setLabelText(QStringLiteral("scribble"));
    host.setBusiness("am", "AM", "AM", AmProfile, "am", {}, 4, false);
    QCOMPARE(rateButton(host)->labelText(), QStringLiteral("scribble"));

    // After an edit went out, the next snapshot is applied even when it brings nothing new.
    host.commitNumericValue(QStringLiteral("Rate"), 2000);
    QCOMPARE(requests.count(), 1);
    host.setBusiness("am", "AM", "AM", AmProfile, "am", {}, 5, false);
    QCOMPARE(rateButton(host)->labelText(), shown);

    // A changed profile is applied.
    host.setBusiness("am", "AM", "AM", QJsonObject{{"Rate", 2000}}, "am", {}, 6, false);
    QVERIFY(rateButton(host)->labelText() != shown);
    QCOMPARE(requests.count(), 1);
}

void tst_RemoteModEditorHost::enabledChangeReappliesWithoutRebuild()
{
    RemoteModEditorHost host;
    host.setBusiness("am", "AM", "AM", AmProfile, "am", {}, 1, false);
    QPointer<RemoteModEditor> editor = host.editor();
    auto *enabled = host.findChild<SwitchButton *>(QStringLiteral("enabled"));
    QVERIFY(!enabled->status());
    host.setBusiness("am", "AM", "AM", AmProfile, "am", {}, 1, true);
    QCOMPARE(host.editor(), editor.data());
    QVERIFY(enabled->status());
}

void tst_RemoteModEditorHost::otherKindRebuilds()
{
    RemoteModEditorHost host;
    host.setBusiness("x", "AM", "AM", AmProfile, "am", {}, 1, false);
    QPointer<RemoteModEditor> first = host.editor();
    host.setBusiness("x", "FM", "FM", {}, "fm", {}, 1, false);
    QVERIFY(!first); // deleted at once
    QCOMPARE(QString::fromLatin1(host.editor()->metaObject()->className()), QStringLiteral("RemoteFmPanel"));
    host.setBusiness(QString(), QString(), QString(), {}, QString(), {}, 0, false);
    QVERIFY(!host.editor());
    QCOMPARE(host.placeholderText(), QStringLiteral("Select a modulation item."));
}

void tst_RemoteModEditorHost::requestsCarryEitherEnabledOrAction()
{
    RemoteModEditorHost host;
    QSignalSpy requests(&host, &RemoteModEditorHost::changeRequested);
    host.setBusiness("am-id", "AM", "AM", AmProfile, "am", {}, 7, false);

    host.findChild<SwitchButton *>(QStringLiteral("enabled"))->trigger(true);
    QCOMPARE(requests.count(), 1);
    ModChangeRequest request = requestAt(requests, 0);
    QCOMPARE(request.businessId, QStringLiteral("am-id"));
    QCOMPARE(request.expectedRevision, 7);
    QVERIFY(request.hasEnabled);
    QVERIFY(request.enabled);
    QVERIFY(request.action.isEmpty());
    QVERIFY(!request.hasProfile);

    host.commitNumericValue(QStringLiteral("Rate"), 1500);
    QCOMPARE(requests.count(), 2);
    request = requestAt(requests, 1);
    QCOMPARE(request.expectedRevision, 7);
    QVERIFY(!request.hasEnabled);
    QVERIFY(!request.hasProfile);
    QCOMPARE(request.action, QStringLiteral("set-field"));
    QCOMPARE(request.args, (QJsonObject{{"key", "Rate"}, {"value", 1500.0}}));
}

void tst_RemoteModEditorHost::switchesAreCompactExceptBrisal()
{
    RemoteModEditorHost host;
    host.setBusiness("o", "OFDM", "OFDM", {}, "ofdm", {}, 1, false);
    const QList<SwitchButton *> ofdm = host.findChildren<SwitchButton *>();
    QCOMPARE(ofdm.size(), 3);
    for (SwitchButton *button : ofdm)
        QVERIFY(button->isCompactMode());
    host.setBusiness("b", "Brisal", "Brisal", {}, "brisal", {}, 1, false);
    const QList<SwitchButton *> brisal = host.findChildren<SwitchButton *>();
    QVERIFY(!brisal.isEmpty());
    for (SwitchButton *button : brisal)
        QVERIFY(!button->isCompactMode());
}

QTEST_MAIN(tst_RemoteModEditorHost)
#include "tst_remotemodeditorhost.moc"
