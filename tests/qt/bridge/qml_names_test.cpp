// The names QML sees: a small component binds to "appBridge" and calls it.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

#include "bridge_test_support.hpp"

namespace cantaro::qt {
namespace {

using test_support::BridgeTest;

// Compiles small QML components from source text against a bridge published as "appBridge", and
// checks which names, values and calls QML can reach. create() builds a component in the fixture's
// engine and gathers its errors as text, so that a failed test can print them. The fixture
// publishes the bridge in its constructor, before a component is made, so bindings and completion
// handlers find it. The last test needs no engine: it reads the signals and properties from the
// bridge's static meta-object.
std::unique_ptr<QObject> create(QQmlEngine& engine, const QByteArray& source, QStringList& errors) {
    QQmlComponent component(&engine);
    // The address only names the source in error messages and serves as the base for relative
    // ones; nothing is read from it.
    component.setData(source, QUrl(QStringLiteral("qrc:/names.qml")));
    // Gives null when the source does not compile, which is why the callers assert on the object
    // before reading it.
    std::unique_ptr<QObject> object(component.create());
    for (const auto& error : component.errors()) {
        errors.append(error.toString());
    }
    return object;
}

class QmlNamesTest : public BridgeTest {
protected:
    QmlNamesTest() { engine.rootContext()->setContextProperty(QStringLiteral("appBridge"), bridge.get()); }

    // Declared before the engine and so destroyed after it: the engine's context holds a plain
    // pointer to the bridge and does not own it.
    std::unique_ptr<test_support::BridgeProbe> bridge = make_bridge();
    QQmlEngine engine;
};

TEST_F(QmlNamesTest, AComponentReadsPropertiesAndCallsSlots) {
    QStringList errors;
    // The completion handler runs before create() returns, so the note it switches on is already
    // in "lit" when the test reads it. Asking for the type of a missing member gives "undefined"
    // instead of an error, so "hasRegister" can test for a name that is not there.
    const auto object = create(engine, R"(
        import QtQml
        QtObject {
            property string status: appBridge.status
            property int whiteKeys: appBridge.whiteKeys.length
            property int blackKeys: appBridge.blackKeys.length
            property real middleC: appBridge.pitchXRatio(60)
            property var lit: appBridge.activePitches
            property bool signedIn: appBridge.signedIn
            property string level: appBridge.profileLevel
            property string version: appBridge.currentVersion
            property var songs: appBridge.songChoices
            property bool registered: appBridge.registerAccount("ann@example.org", "long-enough-password", "Ann")
            property bool hasRegister: typeof appBridge.register === "function"
            Component.onCompleted: appBridge.virtualNoteOn(64)
        })", errors);
    ASSERT_TRUE(object) << errors.join('\n').toStdString();
    EXPECT_EQ(object->property("status").toString(), CoreBridge::INITIAL_STATUS);
    EXPECT_EQ(object->property("whiteKeys").toInt(), 52);
    EXPECT_EQ(object->property("blackKeys").toInt(), 36);
    // Pitch 60 has 23 white keys below it, two under the first C and seven in each of three
    // octaves, so its middle lies at 23.5 of 52 key widths.
    EXPECT_DOUBLE_EQ(object->property("middleC").toDouble(), 23.5 / 52);
    EXPECT_EQ(object->property("lit").toList(), QVariantList{QVariant(64)});
    EXPECT_FALSE(object->property("registered").toBool());
    EXPECT_FALSE(object->property("hasRegister").toBool());
    EXPECT_EQ(object->property("level").toString(), "beginner");
    EXPECT_EQ(object->property("version").toString(), "1.0.0");

    bridge->setMasterVolume(0.5);  // without the runtime: only the status changes
    // The binding was made during create(); it follows the bridge afterwards through its change
    // signal.
    EXPECT_EQ(object->property("status").toString(), "Volume cannot be changed while sound is off");
}

TEST_F(QmlNamesTest, PropertiesAreReadOnlyForQml) {
    QStringList errors;
    // Assigning to a read-only property throws in QML. The handler catches that, so the component
    // is still created and the bridge's status can be compared.
    const auto object = create(engine, R"(
        import QtQml
        QtObject {
            property bool assigned: false
            Component.onCompleted: {
                try { appBridge.status = "changed"; assigned = true } catch (error) {}
            }
        })", errors);
    ASSERT_TRUE(object) << errors.join('\n').toStdString();
    EXPECT_EQ(bridge->status(), CoreBridge::INITIAL_STATUS);
}

TEST(BridgeMetaObject, OffersExactlyTheThirtySevenSignals) {
    const auto& meta = ApplicationBridge::staticMetaObject;
    QStringList signatures;
    // The method table lists inherited methods first; starting at QObject's own count skips
    // signals such as destroyed().
    for (int index = QObject::staticMetaObject.methodCount(); index < meta.methodCount(); ++index) {
        if (meta.method(index).methodType() == QMetaMethod::Signal) {
            signatures.append(QString::fromLatin1(meta.method(index).methodSignature()));
        }
    }
    // The comparison includes the order, which is that of declaration with base classes first. A
    // signal that is added, renamed or moved has to be changed at the same place here.
    EXPECT_EQ(signatures,
              QStringList({"statusChanged()", "practiceSpeedChanged()", "practiceModeChanged()",
                           "practiceSelectionChanged()", "practiceCoachPromptChanged()", "practiceActiveChanged()",
                           "practiceTransportChanged()", "practiceHandsChanged()", "scoreChanged()",
                           "scoreNavigationReset()", "cursorChanged()", "scoreHighlightsChanged()",
                           "feedbackHighlightsChanged()", "scoreStateChanged()", "scoreRenderCompleted(QVariant)",
                           "activeNotesChanged()", "userNotesChanged()", "noteTriggered(int)", "lessonChanged()",
                           "lessonLoadingChanged()", "lessonLoadCompleted(QVariant)", "courseProgressChanged()",
                           "playerStateChanged()", "settingsChanged()", "authenticationChanged()",
                           "authenticationCompleted(QVariant)", "deviceAuthenticationUpdated(QVariant)",
                           "versionChanged()", "latestVersionCheckCompleted(QVariant)", "metronomeChanged()",
                           "metronomeBeat(bool)", "practiceResultChanged()", "practiceResultReady()",
                           "practiceMetricsChanged()", "practiceFeedbackCompleted(QVariant)",
                           "practiceSpeechReady(QVariant)", "serviceEventReceived(QVariant)"}));
    // Covers each property the bridge adds to QObject's, where the test above tries an assignment
    // to one of them.
    for (int index = QObject::staticMetaObject.propertyCount(); index < meta.propertyCount(); ++index) {
        EXPECT_FALSE(meta.property(index).isWritable()) << meta.property(index).name();
    }
}

}  // namespace
}  // namespace cantaro::qt
