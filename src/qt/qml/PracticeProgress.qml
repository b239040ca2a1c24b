import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Where the transport stands, under the practice bar: jumps back and forward, the position within
// the lesson (or the practised range in practice mode) as a slider, what the round is doing (its
// number, paused, played to the end, analysing), the way back to the cursor when the score was
// scrolled away from it, and the stars of the last full-lesson run.
Rectangle {
    id: progress
    objectName: "practiceProgress"

    readonly property int jumpSeconds: 5
    // A full-lesson result of this lesson has come in.
    property bool fullResultShown: false

    implicitHeight: content.implicitHeight + 8
    color: Theme.surface
    border.color: Theme.border

    Connections {
        target: appBridge
        function onPracticeResultReady() {
            progress.fullResultShown = appBridge.resultProvider === appBridge.fullLessonName
        }
        function onLessonChanged() { progress.fullResultShown = false }
    }

    // Whole minutes and two-digit seconds.
    function clockText(seconds) {
        const whole = Math.max(0, Math.floor(seconds))
        return Math.floor(whole / 60) + ":" + String(whole % 60).padStart(2, "0")
    }

    // Listening has stopped at the lesson's end (where the next Play starts it again).
    function playedToEnd() {
        return !appBridge.practiceMode && appBridge.practiceDuration > 0
            && appBridge.practicePosition >= appBridge.practiceDuration
    }

    // What the round is doing; empty while none runs (the count-in and countdown show over the score).
    function roundText() {
        if (appBridge.practiceAnalyzing)
            return "Analysing\u2026"
        if (appBridge.transportActive && appBridge.transportPaused)
            return progress.playedToEnd() ? "Played to the end" : "Paused"
        if (appBridge.practiceActive)
            return "Round " + appBridge.practiceRound
        return ""
    }

    RowLayout {
        id: content
        anchors { fill: parent; leftMargin: Theme.margin; rightMargin: Theme.margin }
        spacing: 8

        Button {
            objectName: "jumpBack"
            text: "\u2212" + progress.jumpSeconds + " s"
            implicitHeight: Theme.control
            onClicked: appBridge.jumpPractice(-progress.jumpSeconds)
        }
        Button {
            objectName: "jumpForward"
            text: "+" + progress.jumpSeconds + " s"
            implicitHeight: Theme.control
            onClicked: appBridge.jumpPractice(progress.jumpSeconds)
        }
        Label {
            objectName: "positionText"
            text: progress.clockText(appBridge.practicePosition)
            color: Theme.mutedText
        }
        Slider {
            objectName: "position"
            from: 0
            to: Math.max(0.001, appBridge.practiceDuration)
            value: appBridge.practicePosition
            implicitHeight: Theme.control
            Layout.fillWidth: true
            onMoved: appBridge.seekPractice(value)
        }
        Label {
            text: progress.clockText(appBridge.practiceDuration)
            color: Theme.mutedText
        }
        Label {
            objectName: "roundState"
            text: progress.roundText()
            visible: text.length > 0
            color: appBridge.practiceAnalyzing || appBridge.transportPaused ? Theme.warning : Theme.accent
            font.bold: true
        }
        // Here rather than over the score, whose lines the learner is reading.
        Button {
            objectName: "backToCursor"
            visible: !appBridge.scoreFollowsCursor && appBridge.cursorVisible && appBridge.transportActive
            text: "Back to the cursor"
            implicitHeight: Theme.control
            onClicked: appBridge.followCursorAgain()
        }
        RowLayout {
            objectName: "fullLessonResult"
            visible: progress.fullResultShown
            spacing: 6
            Label {
                text: "Full lesson " + appBridge.resultScore + "%"
                color: Theme.text
            }
            StarRank { stars: appBridge.resultStars }
        }
    }
}
