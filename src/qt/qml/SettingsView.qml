import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The learner's settings: sound (volume, sustain, keyboard split and instruments) beside the profile
// (name, level, daily goal, coaching style) and touchscreen mode.
ScrollView {
    id: settings
    objectName: "settings"
    contentWidth: availableWidth
    // A margin above the cards and below them, clear of the keyboard under the page.
    contentHeight: cards.implicitHeight + 2 * Theme.spacing
    clip: true

    // A key's name as a musician reads it: 60 is C4, 61 C#4.
    function noteName(pitch) {
        return ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"][pitch % 12] + (Math.floor(pitch / 12) - 1)
    }

    component InstrumentChoice: ComboBox {
        property string hand: "left"

        implicitHeight: Theme.control
        Layout.preferredWidth: 280
        enabled: appBridge.instrumentChoices.length > 0
        model: appBridge.instrumentChoices
        textRole: "name"
        displayText: count > 0 ? currentText : "No instruments (no sound)"
        onActivated: index => appBridge.setInstrument(hand, index)
    }

    // A profile value picked by its name; the box holds the value the profile stores.
    component Choice: ComboBox {
        implicitHeight: Theme.control
        textRole: "name"
        valueRole: "value"
        function show(value) { currentIndex = Math.max(0, model.findIndex(choice => choice.value === value)) }
    }

    // The profile's fields are a draft: what the learner typed or picked stays, whatever other setting
    // changes meanwhile, until it is saved or the page is left. They show the stored profile when the
    // page is shown and once a save has stored them.
    function showStoredProfile() {
        displayName.text = appBridge.profileDisplayName
        level.show(appBridge.profileLevel)
        dailyMinutes.value = appBridge.profileDailyMinutes
        feedbackStyle.show(appBridge.profileFeedbackStyle)
    }
    Component.onCompleted: showStoredProfile()
    onVisibleChanged: if (visible) showStoredProfile()

    GridLayout {
        id: cards
        width: settings.availableWidth - 2 * Theme.margin
        x: Theme.margin
        y: Theme.spacing
        columns: width >= 1000 ? 2 : 1
        columnSpacing: Theme.spacing
        rowSpacing: Theme.spacing

        ColumnLayout {
            objectName: "soundSettings"
            spacing: Theme.spacing
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop

            Card {
                heading: "Volume"
                Layout.fillWidth: true
                RowLayout {
                    Layout.fillWidth: true
                    Slider {
                        id: volume
                        implicitHeight: Theme.control
                        Layout.fillWidth: true
                        from: 0
                        to: 1
                        value: appBridge.masterVolume
                        onMoved: appBridge.setMasterVolume(value)
                    }
                    Label { text: Math.round(volume.value * 100) + "%"; color: Theme.text }
                }
            }

            // The hands side by side, so that the sound settings fit beside the keyboard with its split.
            Card {
                heading: "Sustain pedal"
                Layout.fillWidth: true
                RowLayout {
                    spacing: 2 * Theme.spacing
                    Switch {
                        implicitHeight: Theme.control
                        text: "Left hand"
                        checked: appBridge.leftSustainEnabled
                        onToggled: appBridge.setSustainEnabled("left", checked)
                    }
                    Switch {
                        implicitHeight: Theme.control
                        text: "Right hand"
                        checked: appBridge.rightSustainEnabled
                        onToggled: appBridge.setSustainEnabled("right", checked)
                    }
                }
            }

            Card {
                objectName: "keyboardSettings"
                heading: "Keyboard"
                Layout.fillWidth: true
                Switch {
                    id: split
                    implicitHeight: Theme.control
                    text: "Split the keyboard between two instruments"
                    checked: appBridge.splitEnabled
                    onToggled: appBridge.setSplitEnabled(checked)
                }
                RowLayout {
                    enabled: split.checked
                    Label { text: "Split at key"; color: Theme.text }
                    SpinBox {
                        implicitHeight: Theme.control
                        from: 21
                        to: 108
                        value: appBridge.splitPoint
                        textFromValue: value => settings.noteName(value)
                        onValueModified: appBridge.setSplitPoint(value)
                    }
                }
                GridLayout {
                    columns: 2
                    columnSpacing: Theme.spacing
                    Label { text: split.checked ? "Left instrument" : "Instrument"; color: Theme.text }
                    InstrumentChoice { hand: "left"; currentIndex: appBridge.leftInstrumentIndex }
                    Label { visible: split.checked; text: "Right instrument"; color: Theme.text }
                    InstrumentChoice {
                        visible: split.checked
                        hand: "right"
                        currentIndex: appBridge.rightInstrumentIndex
                    }
                }
            }
        }

        ColumnLayout {
            objectName: "profile"
            spacing: Theme.spacing
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop

            Card {
                heading: "Your profile"
                Layout.fillWidth: true

                Label {
                    visible: !appBridge.profileAvailable
                    text: "Your profile can be changed when sound and MIDI are running."
                    color: Theme.warning
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
                GridLayout {
                    enabled: appBridge.profileAvailable
                    columns: 2
                    columnSpacing: Theme.spacing
                    Layout.fillWidth: true

                    Label { text: "Name"; color: Theme.text }
                    TextField {
                        id: displayName
                        objectName: "profileDisplayName"
                        implicitHeight: Theme.control
                        placeholderText: "How should Cantaro call you?"
                        Layout.fillWidth: true
                    }
                    Label { text: "Level"; color: Theme.text }
                    Choice {
                        id: level
                        objectName: "profileLevel"
                        model: appBridge.profileLevelChoices
                    }
                    Label { text: "Daily goal (minutes)"; color: Theme.text }
                    SpinBox {
                        id: dailyMinutes
                        objectName: "profileDailyMinutes"
                        implicitHeight: Theme.control
                        from: 1
                        to: 240
                        editable: true
                    }
                    Label { text: "Coaching style"; color: Theme.text }
                    Choice {
                        id: feedbackStyle
                        objectName: "profileFeedbackStyle"
                        model: appBridge.profileFeedbackStyleChoices
                    }
                }
                Button {
                    objectName: "saveProfile"
                    enabled: appBridge.profileAvailable
                    text: "Save profile"
                    implicitHeight: Theme.control
                    onClicked: {
                        if (appBridge.saveProfile(displayName.text, level.currentValue, dailyMinutes.value,
                                                  feedbackStyle.currentValue))
                            settings.showStoredProfile()
                    }
                }
            }

            Card {
                objectName: "touchscreen"
                heading: "Touchscreen"
                visible: appBridge.touchscreenAvailable
                Layout.fillWidth: true
                Switch {
                    implicitHeight: Theme.control
                    text: "Touchscreen mode (large controls, pointer hidden)"
                    checked: appBridge.touchscreenMode
                    onToggled: appBridge.setTouchscreenMode(checked)
                }
            }
        }
    }
}
