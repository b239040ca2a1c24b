import QtQuick
import Cantaro.View

// The notes about to be played, falling towards their keys on the keyboard below: a note reaches
// the bottom edge when it is due and is as tall as it lasts. Left and right hand have their colours.
FallingNotesItem {
    id: falling
    objectName: "fallingNotes"

    source: appBridge
    background: Theme.blackKey
    leftHand: Theme.leftHand
    rightHand: Theme.rightHand

    onWidthChanged: update()
    onHeightChanged: update()
}
