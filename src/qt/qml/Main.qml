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
                                 || appBridge.scoreLoading || appBridge.scoreFollowing || appBridge.practiceAnalyzing

    readonly property int libraryPage: 0
    readonly property bool libraryShown: !appBridge.hasLesson && tabs.currentIndex === libraryPage
    readonly property int accountPage: 2

    // An outcome that belongs to one page, whose panel shows it too: a sign-in's to the Account page,
    // a lesson's failure to open to the Library. Once the learner has left that page, the other
    // pages' status line no longer shows it, until the next status comes; a failure to open the
    // learner has dismissed shows on no page.
    readonly property int noPage: -2
    property string statusLeftBehind: ""
    property int statusLeftOnPage: -1
    property string shownLoadError: ""
    Connections {
        target: appBridge
        function onStatusChanged() { window.statusLeftBehind = "" }
        function onLessonLoadingChanged() {
            const error = appBridge.lessonLoadError
            if (error.length === 0 && window.shownLoadError.length > 0 && appBridge.status === window.shownLoadError) {
                window.statusLeftBehind = appBridge.status
                window.statusLeftOnPage = window.noPage
            }
            window.shownLoadError = error
        }
    }

    // Whether the status is the outcome of the page the learner leaves.
    function ownedByPage(page) {
        if (page === accountPage)
            return !appBridge.authenticationInProgress && appBridge.status === appBridge.authenticationMessage
        return page === libraryPage && appBridge.lessonLoadError.length > 0
            && appBridge.status === appBridge.lessonLoadError
    }

    // The window opens at its preferred size where the screen has room for it and the window
    // manager's frame, and fills the screen's available area where it has not.
    readonly property int preferredWidth: 1280
    readonly property int preferredHeight: 800
    // Room the title bar and the borders may take around the window.
    readonly property int frameAllowance: 48
    // The smallest size at which every screen still works.
    readonly property int smallestWidth: 760
    readonly property int smallestHeight: 540
    readonly property int availableWidth: Screen.desktopAvailableWidth
    readonly property int availableHeight: Screen.desktopAvailableHeight - frameAllowance
    readonly property bool roomForPreferredSize: preferredWidth + frameAllowance <= Screen.desktopAvailableWidth
                                                 && preferredHeight <= availableHeight

    width: Math.min(preferredWidth, availableWidth)
    height: Math.min(preferredHeight, availableHeight)
    minimumWidth: Math.min(smallestWidth, availableWidth)
    minimumHeight: Math.min(smallestHeight, availableHeight)
    Component.onCompleted: roomForPreferredSize ? show() : showMaximized()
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

    // A short window gives the header's room to the open lesson's score, which the learner reads ahead in.
    readonly property int shortHeight: 700
    header: Rectangle {
        visible: !(lessonView.visible && window.height < window.shortHeight)
        height: visible ? 56 : 0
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

    // Two lines when one is not enough: a learner must read what went wrong.
    footer: Rectangle {
        objectName: "statusLine"
        height: Math.max(32, statusText.implicitHeight + 8)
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
                id: statusText
                objectName: "statusText"
                // Closing a lesson leaves the bridge's prompt to choose one; it speaks of the library, so
                // the other pages do not show it.
                text: (appBridge.status === appBridge.chooseLessonStatus && !window.libraryShown)
                      || (appBridge.status === window.statusLeftBehind && tabs.currentIndex !== window.statusLeftOnPage)
                      ? "" : appBridge.status
                textFormat: Text.PlainText
                color: Theme.mutedText
                font.pixelSize: 13
                wrapMode: Text.Wrap
                maximumLineCount: 2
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
            objectName: "pageTabs"
            // The page shown until the learner picks another.
            property int shownPage: 0
            onCurrentIndexChanged: {
                if (window.ownedByPage(shownPage)) {
                    window.statusLeftBehind = appBridge.status
                    window.statusLeftOnPage = shownPage
                }
                shownPage = currentIndex
            }
            visible: !lessonView.visible
            Layout.fillWidth: true
            PageTab { text: "Library" }
            PageTab { text: "Settings" }
            PageTab { text: "Account" }
        }

        // An open lesson takes the place of the screens, from the moment it is asked for: its page
        // comes into the standing lesson screen. Hidden, the lesson screen keeps its size, so that a
        // lesson opens laid out at its score's width.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ScoreView {
                id: lessonView
                anchors.fill: parent
                visible: appBridge.hasLesson || appBridge.lessonLoading
                // A layout the bridge cannot show yet is awaited again.
                onScoreLaidOut: if (!loadOverlay.presented()) lessonView.awaitLayout()
            }

            StackLayout {
                anchors.fill: parent
                visible: !lessonView.visible
                currentIndex: tabs.currentIndex

                LibraryView {}
                SettingsView {}
                AccountView {}
            }
        }

        PianoKeyboard {
            id: keyboard
            windowHeight: window.height
            Layout.fillWidth: true
            Layout.preferredHeight: keyboard.implicitHeight
        }
    }

    LessonLoadOverlay {
        id: loadOverlay
        anchors.fill: parent
    }
}
