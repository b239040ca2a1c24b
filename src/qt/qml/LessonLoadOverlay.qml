import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// While a lesson opens in the background, its title where its page is coming, over the lesson
// screen that stands meanwhile (its bar, the transport and the keyboard), until the page is up; and
// the reason when it could not be opened, over the library, until the learner dismisses it.
Item {
    id: overlay
    objectName: "lessonLoadOverlay"

    readonly property bool loading: appBridge.lessonLoading
    readonly property bool failed: appBridge.lessonLoadError.length > 0
    // The opened lesson waits for its first layout at the screen's size.
    property bool presenting: false
    readonly property bool opening: loading || presenting
    // The title of the lesson being opened; the bridge forgets it once the lesson is in.
    property string title: ""
    // No page of the lesson is up yet.
    readonly property bool pageComing: opening && appBridge.scorePageCount === 0

    visible: pageComing || (failed && !opening)

    // The lesson screen shows its score: a resumed lesson plays on. False while the bridge has no
    // layout of the score to show yet.
    function presented() {
        if (presenting)
            presenting = !appBridge.finishLessonPresentation()
        return !presenting
    }

    Connections {
        target: appBridge
        function onLessonLoadingChanged() {
            if (appBridge.lessonLoading) {
                overlay.title = appBridge.lessonLoadingTitle
                overlay.presenting = true
            } else if (appBridge.lessonLoadError.length > 0 || !appBridge.hasLesson) {
                overlay.presenting = false
            }
        }
    }

    // A failure takes every click until it is dismissed; the library shows faintly through it. The
    // lesson screen that stands while a lesson opens takes clicks (its way back to the library).
    MouseArea {
        anchors.fill: parent
        enabled: overlay.failed && !overlay.opening
        hoverEnabled: enabled
    }
    Rectangle {
        anchors.fill: parent
        visible: overlay.failed && !overlay.opening
        color: Qt.rgba(Theme.background.r, Theme.background.g, Theme.background.b, 0.85)
    }

    Rectangle {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.margin, 480)
        height: content.implicitHeight + 2 * Theme.margin
        radius: Theme.radius
        color: Theme.surface
        border.color: overlay.failed && !overlay.opening ? Theme.error : Theme.border

        ColumnLayout {
            id: content
            anchors { fill: parent; margins: Theme.margin }
            spacing: Theme.spacing

            BusyIndicator {
                visible: overlay.opening
                running: visible
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                objectName: "lessonLoadingTitle"
                visible: overlay.opening
                text: "Opening " + overlay.title
                color: Theme.text
                font.pixelSize: 16
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Label {
                visible: overlay.failed && !overlay.opening
                text: "The lesson could not be opened"
                color: Theme.error
                font.pixelSize: 16
                font.bold: true
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                objectName: "lessonLoadError"
                visible: overlay.failed && !overlay.opening
                text: appBridge.lessonLoadError
                color: Theme.text
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Button {
                objectName: "dismissLessonLoadError"
                visible: overlay.failed && !overlay.opening
                text: "Dismiss"
                implicitHeight: Theme.control
                Layout.alignment: Qt.AlignHCenter
                onClicked: appBridge.dismissLessonLoadError()
            }
        }
    }
}
