import QtQuick

// A horizontal bar from 0 to 100.
Rectangle {
    id: line

    property int percent: 0
    property color fill: Theme.accent

    implicitHeight: 6
    radius: 3
    color: Theme.border
    Rectangle {
        width: line.width * Math.max(0, Math.min(100, line.percent)) / 100
        height: line.height
        radius: line.radius
        color: line.fill
    }
}
