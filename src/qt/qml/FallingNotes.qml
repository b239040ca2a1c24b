import QtQuick

// The notes about to be played, falling towards their keys on the keyboard below: a note reaches
// the bottom edge when it is due and is as tall as it lasts. Left and right hand have their colours.
Canvas {
    id: falling
    objectName: "fallingNotes"

    // Seconds of the lesson shown ahead of now.
    property real seconds: 4.0
    // The keyboard's proportions, so that every note lies over its own key.
    readonly property int whiteKeyCount: 52
    readonly property real blackWidthRatio: 0.62
    readonly property real whiteNoteRatio: 0.7
    readonly property var blackPitchClasses: [1, 3, 6, 8, 10]
    // A gap above every note, so that repeated notes of one key stay apart.
    readonly property real noteGap: 2

    function noteWidth(pitch) {
        const white = width / whiteKeyCount
        return blackPitchClasses.indexOf(pitch % 12) >= 0 ? white * blackWidthRatio : white * whiteNoteRatio
    }

    onPaint: {
        const context = getContext("2d")
        context.fillStyle = Theme.blackKey
        context.fillRect(0, 0, width, height)
        if (!appBridge.hasLesson)
            return
        const pixelsPerSecond = height / seconds
        for (const note of appBridge.visibleNotes(seconds)) {
            // A note that sounds already has reached the keys and shortens there.
            const start = height - note.startOffset * pixelsPerSecond
            const bottom = Math.min(height, start)
            const top = Math.max(0, start - note.duration * pixelsPerSecond + noteGap)
            if (bottom <= top)
                continue
            const noteWidth = falling.noteWidth(note.pitch)
            context.fillStyle = note.hand === "left" ? Theme.leftHand : Theme.rightHand
            context.fillRect(note.x * width - noteWidth / 2, top, noteWidth, bottom - top)
        }
    }
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
}
