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
    readonly property bool standalone: appBridge.metronomeStandalone
    // The room the bar leaves the metronome; the tempo's label, then its slider give it up first.
    property real room: Infinity
    // What the switch, the button and the light take, and what the tempo adds at its narrowest.
    readonly property real clicksWidth: beatLight.implicitWidth + metronomeToggle.implicitWidth + spacing
                                        + (clicksOnly.visible ? clicksOnly.implicitWidth + spacing : 0)
    readonly property real sliderWidth: tempoSlider.Layout.minimumWidth + spacing
    readonly property real labelWidth: tempoLabel.Layout.preferredWidth + spacing
    readonly property bool tempoShown: !appBridge.practiceActive
    readonly property bool sliderShown: tempoShown && clicksWidth + sliderWidth <= room
    readonly property bool labelShown: sliderShown && clicksWidth + sliderWidth + labelWidth <= room
    readonly property bool lessonPlaying: appBridge.transportActive && !appBridge.transportPaused
    // The metronome is on and clicks with the lesson, at the score's tempo.
    readonly property bool followsLesson: appBridge.metronomeActive && !standalone

    Connections {
        target: appBridge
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
        id: metronomeToggle
        objectName: "metronomeToggle"
        text: "Metronome"
        enabled: !metronome.standalone
        checked: metronome.followsLesson
        onToggled: appBridge.toggleMetronome()
    }
    // During a round the clicks are the round's: the button gives its room to the live figures. Where
    // the tempo's label has no room, the button says the tempo of its clicks, which the slider beside
    // it sets.
    Button {
        id: clicksOnly
        objectName: "standaloneMetronome"
        readonly property bool saysTempo: metronome.sliderShown && !metronome.labelShown
        visible: !appBridge.practiceActive
        implicitHeight: Theme.control
        enabled: metronome.standalone || (!appBridge.metronomeActive && !metronome.lessonPlaying)
        text: metronome.standalone ? "Stop clicks" : "Clicks only"
        onClicked: appBridge.toggleStandaloneMetronome()
        contentItem: ColumnLayout {
            spacing: 0
            Label {
                text: clicksOnly.text
                font: clicksOnly.font
                color: clicksOnly.palette.buttonText
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                objectName: "standaloneMetronomeTempo"
                visible: clicksOnly.saysTempo
                text: appBridge.metronomeTempo + " BPM"
                font.pixelSize: 10
                color: clicksOnly.palette.buttonText
                Layout.alignment: Qt.AlignHCenter
            }
        }
    }
    Slider {
        id: tempoSlider
        objectName: "metronomeTempo"
        visible: metronome.sliderShown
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
        // Without the label beside it, the tempo also shows by the pointer while it is set.
        ToolTip.visible: pressed && !metronome.labelShown
        ToolTip.text: Math.round(value) + " BPM"
    }
    // What the metronome follows: the lesson's clicks keep the score's tempo, the slider sets that
    // of the clicks on their own.
    Label {
        id: tempoLabel
        objectName: "metronomeTempoLabel"
        visible: metronome.labelShown
        text: metronome.followsLesson ? "Follows the lesson" : "Clicks only: " + appBridge.metronomeTempo + " BPM"
        color: Theme.mutedText
        Layout.preferredWidth: 140
    }
}
