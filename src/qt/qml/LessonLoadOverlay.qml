import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Over the window's content while a lesson opens in the background (with its title), and the
// reason when it could not be opened, until the learner dismisses it.
Item {
    id: overlay
    objectName: "lessonLoadOverlay"

    readonly property bool loading: appBridge.lessonLoading
    readonly property bool failed: appBridge.lessonLoadError.length > 0

    visible: loading || failed

    // Nothing underneath takes a click while the overlay shows.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
    }
    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(Theme.background.r, Theme.background.g, Theme.background.b, 0.85)
    }

    Rectangle {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.margin, 480)
        height: content.implicitHeight + 2 * Theme.margin
        radius: Theme.radius
        color: Theme.surface
        border.color: overlay.failed ? Theme.error : Theme.border

        ColumnLayout {
            id: content
            anchors { fill: parent; margins: Theme.margin }
            spacing: Theme.spacing

            BusyIndicator {
                visible: overlay.loading
                running: visible
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                objectName: "lessonLoadingTitle"
                visible: overlay.loading
                text: "Opening " + appBridge.lessonLoadingTitle
                color: Theme.text
                font.pixelSize: 16
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Label {
                visible: overlay.failed && !overlay.loading
                text: "The lesson could not be opened"
                color: Theme.error
                font.pixelSize: 16
                font.bold: true
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                objectName: "lessonLoadError"
                visible: overlay.failed && !overlay.loading
                text: appBridge.lessonLoadError
                color: Theme.text
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Button {
                objectName: "dismissLessonLoadError"
                visible: overlay.failed && !overlay.loading
                text: "Dismiss"
                implicitHeight: Theme.control
                Layout.alignment: Qt.AlignHCenter
                onClicked: appBridge.dismissLessonLoadError()
            }
        }
    }
}
