import QtQuick

// The measures the spoken feedback talks about right now, drawn over the
// score page. The regions are in the page's own units; viewBox is the part
// of the page this item shows, as [x, y, width, height].
Item {
    id: highlights
    objectName: "feedbackHighlights"

    property var viewBox: [0, 0, 1, 1]

    visible: appBridge.feedbackHighlightActive

    Repeater {
        model: appBridge.feedbackMeasureRegions
        Rectangle {
            required property var modelData
            objectName: "feedbackRegion"
            x: (modelData.x - highlights.viewBox[0]) * highlights.width / highlights.viewBox[2]
            y: (modelData.y - highlights.viewBox[1]) * highlights.height / highlights.viewBox[3]
            width: modelData.width * highlights.width / highlights.viewBox[2]
            height: modelData.height * highlights.height / highlights.viewBox[3]
            radius: 4
            color: Qt.rgba(Theme.keyLit.r, Theme.keyLit.g, Theme.keyLit.b, 0.28)
            border.color: Theme.keyLit
            border.width: 2
        }
    }
}
