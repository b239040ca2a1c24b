import QtQuick

// A page's tiles, drawn at the width they were taken for (a resize draws them again only once it has
// settled) and placed by the view box they were engraved in.
Item {
    id: pageTiles
    objectName: "scoreTiles"

    property var tiles: []
    property var viewBox: [0, 0, 1, 1]
    property real sourceWidth: 1
    readonly property real layerScale: viewBox[2] > 0 ? width / viewBox[2] : 1
    // The part of the layer in sight, in its own pixels. Only the tiles within a height of it above
    // and below are decoded: a long score holds the images of a few screens, not of all its systems
    // (at a width, tens of megabytes each).
    property real shownTop: 0
    property real shownHeight: height

    // A tile was decoded, or found broken.
    signal tileSettled()

    // Every tile near the part in sight decoded, or found broken.
    function drawn() {
        if (images.count !== tiles.length)
            return false
        for (let index = 0; index < images.count; ++index) {
            const tile = images.itemAt(index)
            if (!tile || (tile.near && tile.status !== Image.Ready && tile.status !== Image.Error))
                return false
        }
        return true
    }

    Repeater {
        id: images
        model: pageTiles.tiles
        Image {
            required property var modelData
            y: (modelData.y - pageTiles.viewBox[1]) * pageTiles.layerScale
            width: pageTiles.width
            height: modelData.height * pageTiles.layerScale
            readonly property bool near: y + height >= pageTiles.shownTop - pageTiles.shownHeight
                                         && y <= pageTiles.shownTop + 2 * pageTiles.shownHeight
            source: near ? modelData.source : ""
            sourceSize.width: pageTiles.sourceWidth
            asynchronous: false
            cache: false
            onStatusChanged: pageTiles.tileSettled()
        }
    }
}
