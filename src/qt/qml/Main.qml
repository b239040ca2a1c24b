import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

// The window: a header with today's practice and the update notice, one screen at a time (library,
// settings, account, or the open lesson), the on-screen keyboard and the status line.
ApplicationWindow {
    id: window

    // Work the learner waits for (a lesson opening, the score being engraved, a sign-in, the coach's
    // analysis); the status line shows it is under way.
    readonly property bool busy: appBridge.authenticationInProgress || appBridge.lessonLoading
                                 || appBridge.scoreLoading || appBridge.practiceAnalyzing

    width: 1280
    height: 800
    minimumWidth: 800
    minimumHeight: 560
    visible: true
    title: "Cantaro"
    color: Theme.background

    // A tab of the page bar: the current page's tab stands out in the accent colour.
    component PageTab: TabButton {
        id: tab
        implicitHeight: Theme.control + 8
        background: Rectangle {
            color: Theme.surface
            Rectangle {
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                height: 3
                color: tab.checked ? Theme.accent : Theme.border
            }
        }
        contentItem: Label {
            text: tab.text
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 14
            font.bold: tab.checked
            color: tab.checked ? Theme.accent : Theme.mutedText
        }
    }

    header: Rectangle {
        height: 56
        color: Theme.header

        RowLayout {
            anchors { fill: parent; leftMargin: Theme.margin; rightMargin: Theme.margin }
            spacing: 16

            Label {
                text: "\u266A  Cantaro"
                color: "white"
                font.pixelSize: 22
                font.bold: true
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "practiceToday"
                text: appBridge.todayPracticeMinutes + " min today"
                      + (appBridge.practiceStreak > 0 ? "  \u00B7  " + appBridge.practiceStreak + "-day streak" : "")
                color: Theme.headerText
                font.pixelSize: 14
            }
            Button {
                objectName: "updateNotice"
                visible: appBridge.updateAvailable
                implicitHeight: Theme.control
                text: "Version " + appBridge.availableVersion + " is available"
                onClicked: Qt.openUrlExternally(appBridge.downloadUrl)
            }
            Label {
                visible: appBridge.signedIn
                text: "Signed in"
                color: Theme.headerText
                font.pixelSize: 14
            }
        }
    }

    footer: Rectangle {
        objectName: "statusLine"
        height: 32
        color: Theme.surface
        border.color: Theme.border

        RowLayout {
            anchors { fill: parent; leftMargin: Theme.margin; rightMargin: Theme.margin }
            spacing: 8

            BusyIndicator {
                objectName: "busyIndicator"
                visible: window.busy
                running: visible
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
            }
            Label {
                text: appBridge.status
                color: Theme.mutedText
                font.pixelSize: 13
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TabBar {
            id: tabs
            visible: !appBridge.hasLesson
            Layout.fillWidth: true
            PageTab { text: "Library" }
            PageTab { text: "Settings" }
            PageTab { text: "Account" }
        }

        // An open lesson takes the place of the screens.
        ScoreView {
            visible: appBridge.hasLesson
            onScoreLaidOut: loadOverlay.presented()
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        StackLayout {
            visible: !appBridge.hasLesson
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex

            LibraryView {}
            SettingsView {}
            AccountView {}
        }

        PianoKeyboard {
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.keyboardHeight
        }
    }

    LessonLoadOverlay {
        id: loadOverlay
        anchors.fill: parent
    }
}
