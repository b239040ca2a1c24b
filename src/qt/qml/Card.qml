import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A white panel with a title, for one group of a screen.
Rectangle {
    id: card

    default property alias content: body.data
    property string heading: ""

    color: Theme.surface
    radius: Theme.radius
    border.color: Theme.border
    implicitHeight: body.implicitHeight + (heading.length > 0 ? 44 : 0) + 2 * Theme.spacing

    Label {
        id: headingLabel
        visible: card.heading.length > 0
        text: card.heading
        font.pixelSize: 16
        font.bold: true
        color: Theme.text
        anchors { left: parent.left; top: parent.top; margins: Theme.spacing }
    }
    ColumnLayout {
        id: body
        spacing: 8
        anchors {
            left: parent.left
            right: parent.right
            top: headingLabel.visible ? headingLabel.bottom : parent.top
            margins: Theme.spacing
        }
    }
}
