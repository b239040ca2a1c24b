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
    readonly property real sourceScale: viewBox[2] > 0 ? sourceWidth / viewBox[2] : 1
    // A page height on the layer, in whole pixels: a tile as tall and as wide as its image is copied
    // into the window as it is, where a fraction of a pixel more would have it scaled on every frame.
    function row(y, scale) { return Math.round((y - viewBox[1]) * scale) }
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
            y: pageTiles.row(modelData.y, pageTiles.layerScale)
            width: Math.round(pageTiles.width)
            height: pageTiles.row(modelData.y + modelData.height, pageTiles.layerScale) - y
            readonly property bool near: y + height >= pageTiles.shownTop - pageTiles.shownHeight
                                         && y <= pageTiles.shownTop + 2 * pageTiles.shownHeight
            source: near ? modelData.source : ""
            sourceSize.width: Math.round(pageTiles.sourceWidth)
            sourceSize.height: pageTiles.row(modelData.y + modelData.height, pageTiles.sourceScale)
                               - pageTiles.row(modelData.y, pageTiles.sourceScale)
            // The coming line draws the page's own tiles: an image shown twice is decoded once.
            cache: true
            onStatusChanged: pageTiles.tileSettled()
        }
    }
}
