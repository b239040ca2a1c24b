import QtQuick
import QtQuick.Controls

// 88 keys, played with the mouse or with several fingers at once; lit keys follow what sounds.
Rectangle {
    id: keyboard
    objectName: "keyboard"

    readonly property var whiteKeys: appBridge.whiteKeys
    readonly property var blackKeys: appBridge.blackKeys
    readonly property real whiteWidth: width / Math.max(1, whiteKeys.length)
    readonly property real blackWidth: whiteWidth * 0.62
    readonly property real blackHeight: height * 0.62
    // A white key is about this many times as long as it is wide: a narrow window gets a shorter
    // keyboard, and leaves its room to the screens above. A finger needs the full height.
    readonly property real keyLengthPerWidth: 6.5
    // The window's height the keyboard takes at the most, leaving the score the rest of a short window.
    readonly property real windowShare: 0.125
    property real windowHeight: Infinity
    property var lit: ({})

    implicitHeight: Theme.touch ? Theme.keyboardHeight
                                : Math.min(Theme.keyboardHeight, Math.round(whiteWidth * keyLengthPerWidth),
                                           Math.round(windowHeight * windowShare))

    color: Theme.blackKey

    function updateLit() {
        const pitches = {};
        for (const pitch of appBridge.activePitches)
            pitches[pitch] = true;
        lit = pitches;
    }
    Component.onCompleted: updateLit()
    Connections {
        target: appBridge
        function onActiveNotesChanged() { keyboard.updateLit() }
    }

    // The key under a point: black keys lie on top of the white ones.
    function pitchAt(x, y) {
        if (y < blackHeight) {
            for (const key of blackKeys) {
                const left = key.x * width - blackWidth / 2;
                if (x >= left && x < left + blackWidth)
                    return key.pitch;
            }
        }
        const index = Math.floor(x / whiteWidth);
        return index >= 0 && index < whiteKeys.length ? whiteKeys[index].pitch : -1;
    }

    Repeater {
        model: keyboard.whiteKeys
        Rectangle {
            required property var modelData
            x: modelData.x * keyboard.width
            width: keyboard.whiteWidth - 1
            height: keyboard.height
            radius: 3
            color: keyboard.lit[modelData.pitch] ? Theme.keyLit : Theme.whiteKey
            Label {
                visible: modelData.pitch % 12 === 0
                text: "C" + (Math.floor(modelData.pitch / 12) - 1)
                anchors { bottom: parent.bottom; horizontalCenter: parent.horizontalCenter; bottomMargin: 4 }
                font.pixelSize: 10
                color: Theme.mutedText
            }
        }
    }
    Repeater {
        model: keyboard.blackKeys
        Rectangle {
            required property var modelData
            x: modelData.x * keyboard.width - keyboard.blackWidth / 2
            width: keyboard.blackWidth
            height: keyboard.blackHeight
            radius: 2
            color: keyboard.lit[modelData.pitch] ? Theme.keyLit : Theme.blackKey
        }
    }

    MultiPointTouchArea {
        anchors.fill: parent
        mouseEnabled: true
        maximumTouchPoints: 10
        // The pitch each finger holds, by touch point id.
        property var held: ({})

        function press(point) {
            const pitch = keyboard.pitchAt(point.x, point.y);
            held[point.pointId] = pitch;
            if (pitch >= 0)
                appBridge.virtualNoteOn(pitch);
        }
        function release(point) {
            const pitch = held[point.pointId];
            delete held[point.pointId];
            if (pitch !== undefined && pitch >= 0)
                appBridge.virtualNoteOff(pitch);
        }

        onPressed: points => points.forEach(press)
        onReleased: points => points.forEach(release)
        onCanceled: points => points.forEach(release)
        onUpdated: points => points.forEach(point => {
            if (keyboard.pitchAt(point.x, point.y) !== held[point.pointId]) {
                release(point);
                press(point);
            }
        })
    }
}
