import QtQuick
import QtQuick.Controls

// Five dots for the star rank of a full playthrough.
Label {
    property int stars: 0
    readonly property int shown: Math.max(0, Math.min(5, stars))

    text: "\u25CF".repeat(shown) + "\u25CB".repeat(5 - shown)
    color: stars > 0 ? Theme.keyLit : Theme.mutedText
    font.pixelSize: 12
}
