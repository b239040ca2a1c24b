import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The metronome in the lesson bar: with the lesson, on its own at a chosen tempo, and a light on every
// click. The clicks on their own start only while the lesson stands still: over a playing lesson they
// would fall off its beats. During a round their tempo gives its room to the round's live figures.
RowLayout {
    id: metronome
    objectName: "metronomeControls"
    spacing: 8

    // Whether the clicks playing now are the standalone ones; the transport ends them too.
    property bool standalone: appBridge.metronomeStandalone
    readonly property bool lessonPlaying: appBridge.transportActive && !appBridge.transportPaused
    // The metronome is on and clicks with the lesson, at the score's tempo.
    readonly property bool followsLesson: appBridge.metronomeActive && !standalone

    Connections {
        target: appBridge
        function onMetronomeChanged() { metronome.standalone = appBridge.metronomeStandalone }
        function onPracticeTransportChanged() { metronome.standalone = appBridge.metronomeStandalone }
        function onMetronomeBeat(accent) {
            beatLight.color = accent ? Theme.accent : Theme.success
            beatFade.restart()
        }
    }

    Rectangle {
        id: beatLight
        objectName: "beatLight"
        implicitWidth: 14
        implicitHeight: 14
        radius: 7
        opacity: 0.15
        color: Theme.success
        NumberAnimation on opacity {
            id: beatFade
            running: false
            from: 1.0
            to: 0.15
            duration: 220
        }
    }
    Switch {
        objectName: "metronomeToggle"
        text: "Metronome"
        enabled: !metronome.standalone
        checked: metronome.followsLesson
        onToggled: appBridge.toggleMetronome()
    }
    Button {
        objectName: "standaloneMetronome"
        implicitHeight: Theme.control
        enabled: metronome.standalone || (!appBridge.metronomeActive && !metronome.lessonPlaying)
        text: metronome.standalone ? "Stop clicks" : "Clicks only"
        onClicked: appBridge.toggleStandaloneMetronome()
    }
    Slider {
        objectName: "metronomeTempo"
        visible: !appBridge.practiceActive
        from: appBridge.metronomeMinimumTempo
        to: appBridge.metronomeMaximumTempo
        stepSize: 1
        // Its tempo is that of the clicks on their own, which wait while the metronome follows the lesson.
        enabled: !metronome.followsLesson
        // The style draws a waiting slider as a working one.
        opacity: enabled ? 1 : 0.5
        value: appBridge.metronomeTempo
        implicitWidth: Theme.touch ? 200 : 140
        // A narrow window takes its room from the tempo slider before the bar overflows.
        Layout.fillWidth: true
        Layout.maximumWidth: implicitWidth
        Layout.minimumWidth: Theme.control * 2
        onMoved: appBridge.setMetronomeTempo(Math.round(value))
    }
    // What the metronome follows: the lesson's clicks keep the score's tempo, the slider sets that
    // of the clicks on their own.
    Label {
        objectName: "metronomeTempoLabel"
        visible: !appBridge.practiceActive
        text: metronome.followsLesson ? "Follows the lesson" : "Clicks only: " + appBridge.metronomeTempo + " BPM"
        color: Theme.mutedText
        Layout.preferredWidth: 140
    }
}
