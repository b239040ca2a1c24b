pragma Singleton
import QtQuick

// The view's colours and sizes.
QtObject {
    readonly property color background: "#F4F6FA"
    readonly property color surface: "#FFFFFF"
    readonly property color border: "#DDE2EC"
    readonly property color text: "#1C2433"
    readonly property color mutedText: "#5D6778"
    readonly property color accent: "#2F6FDE"
    readonly property color header: "#1E3F8C"
    readonly property color headerText: "#DCE6FF"
    readonly property color success: "#2E9E6A"
    readonly property color warning: "#B7791F"
    readonly property color error: "#C0392B"
    readonly property color keyLit: "#F2B632"
    readonly property color whiteKey: "#FBFBFD"
    readonly property color blackKey: "#1C2433"
    // The falling notes of each hand.
    readonly property color leftHand: "#5B8DEF"
    readonly property color rightHand: "#3CC48A"
    readonly property int radius: 10
    readonly property int spacing: 12
    readonly property int margin: 20
    // Touchscreen mode: no control depends on hovering, and every target is large enough for a finger.
    readonly property bool touch: appBridge ? appBridge.touchscreenMode : false
    readonly property int control: touch ? 48 : 36
    readonly property int keyboardHeight: touch ? 160 : 140
}
