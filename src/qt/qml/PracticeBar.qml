import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The transport under the lesson bar: back to the start, play and pause (a recorded round in practice
// mode), practice mode and the speed; in practice mode also the practised range (the full lesson, a
// section, or two measures tapped on the score) and the hands that play.
Rectangle {
    id: bar
    objectName: "practiceBar"

    readonly property bool roundLocked: appBridge.practiceActive || appBridge.practiceAnalyzing
    // A stopped round's range stays as it was recorded while its coaching question asks.
    readonly property bool rangeLocked: roundLocked || appBridge.practiceCoachPromptVisible

    implicitHeight: content.implicitHeight + 12
    color: Theme.surface
    border.color: Theme.border

    // A two-state button that reads the same with a mouse and with a finger: filled while on. It shows
    // the bridge's state and never flips itself, so a refused change leaves it as it was.
    component ToggleButton: Button {
        id: toggle
        property bool on: false
        implicitHeight: Theme.control
        Accessible.checkable: true
        Accessible.checked: on
        background: Rectangle {
            radius: 6
            color: toggle.on ? Theme.accent : Theme.surface
            border.color: toggle.on ? Theme.accent : Theme.border
            opacity: toggle.enabled ? 1 : 0.5
        }
        contentItem: Label {
            text: toggle.text
            color: toggle.on ? "white" : Theme.text
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    // The transport and the practice choices share one line when it is wide enough, else they stack.
    GridLayout {
        id: content
        anchors { fill: parent; leftMargin: Theme.margin; rightMargin: Theme.margin }
        columns: transport.implicitWidth + choices.implicitWidth + columnSpacing <= width ? 2 : 1
        columnSpacing: 16
        rowSpacing: 4

        RowLayout {
            id: transport
            spacing: 8

            Button {
                objectName: "goToBeginning"
                text: "\u23EE"
                font.pixelSize: 20
                implicitWidth: Theme.control + 8
                implicitHeight: Theme.control
                onClicked: appBridge.goToBeginning()
            }
            Button {
                objectName: "playPause"
                enabled: !appBridge.practiceAnalyzing
                readonly property bool playing: appBridge.transportActive && !appBridge.transportPaused
                text: appBridge.practiceMode ? (appBridge.practiceActive ? "Stop" : "Play")
                                             : (playing ? "Pause" : "Play")
                highlighted: true
                implicitWidth: 110
                implicitHeight: Theme.control
                // Clicks in quick succession (a double click the window does not always report as one)
                // are one press: the second would undo the first, and a stopped run started again would
                // play on unplayed to the lesson's end and be scored as a finished run.
                // Playing again while the coaching question asks answers it "Not now".
                onClicked: {
                    if (settling.running)
                        return
                    if (appBridge.practiceCoachPromptVisible)
                        appBridge.respondToPracticeAnalysis(false)
                    appBridge.togglePracticePlayback()
                    settling.restart()
                }

                Timer {
                    id: settling
                    objectName: "playPauseSettling"
                    interval: Qt.styleHints.mouseDoubleClickInterval
                }
            }
            ToggleButton {
                objectName: "practiceMode"
                enabled: !bar.roundLocked
                on: appBridge.practiceMode
                text: "Practice mode"
                onClicked: appBridge.togglePractice()
            }
            Label { text: "Speed"; color: Theme.mutedText; Layout.leftMargin: 8 }
            Slider {
                objectName: "speed"
                from: 0.25
                to: 1.0
                stepSize: 0.05
                snapMode: Slider.SnapAlways
                value: appBridge.practiceSpeed
                implicitHeight: Theme.control
                Layout.preferredWidth: Theme.touch ? 180 : 130
                onMoved: appBridge.setPracticeSpeed(value)
            }
            Label {
                text: Math.round(appBridge.practiceSpeed * 100) + " %"
                color: Theme.text
                Layout.preferredWidth: 44
            }
        }

        // While the coaching question asks, the range stays as it was recorded, and its row gives the
        // score the room to show the question beside the measures it names.
        RowLayout {
            id: choices
            visible: appBridge.practiceMode && !appBridge.practiceCoachPromptVisible
            spacing: 8
            Layout.fillWidth: true

            Label { text: "Practise"; color: Theme.mutedText }
            ComboBox {
                objectName: "sectionChoice"
                enabled: !bar.rangeLocked
                implicitHeight: Theme.control
                Layout.preferredWidth: 210
                model: [{ label: appBridge.fullLessonName, index: -1 }].concat(appBridge.sectionChoices)
                textRole: "label"
                displayText: appBridge.practiceSelectionLabel
                onActivated: index => {
                    if (index === 0)
                        appBridge.resetPracticeSelection()
                    else
                        appBridge.selectPracticeSection(model[index].index)
                }
            }
            Label {
                visible: !bar.rangeLocked
                text: "or tap two measures"
                color: Theme.mutedText
            }
            Item { Layout.fillWidth: true }
            Label { text: "Hands"; color: Theme.mutedText }
            ToggleButton {
                objectName: "leftHand"
                enabled: !bar.roundLocked
                text: "Left"
                on: appBridge.leftPracticeEnabled
                onClicked: appBridge.setPracticeHandEnabled("left", !on)
            }
            ToggleButton {
                objectName: "rightHand"
                enabled: !bar.roundLocked
                text: "Right"
                on: appBridge.rightPracticeEnabled
                onClicked: appBridge.setPracticeHandEnabled("right", !on)
            }
        }
    }
}
