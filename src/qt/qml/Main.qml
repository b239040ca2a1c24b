import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

ApplicationWindow {
    id: window

    width: 1280
    height: 800
    minimumWidth: 800
    minimumHeight: 560
    visible: true
    title: "Cantaro"
    color: Theme.background

    // A key's name as a musician reads it: 60 is C4, 61 C#4.
    function noteName(pitch) {
        return ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"][pitch % 12] + (Math.floor(pitch / 12) - 1)
    }

    // A white panel with a title, for one group of the view.
    component Card: Rectangle {
        default property alias content: body.data
        property string heading: ""

        color: Theme.surface
        radius: Theme.radius
        border.color: Theme.border
        implicitHeight: body.implicitHeight + (heading.length > 0 ? 44 : 0) + 2 * Theme.spacing

        Label {
            id: headingLabel
            visible: parent.heading.length > 0
            text: parent.heading
            font.pixelSize: 16
            font.bold: true
            color: Theme.text
            anchors { left: parent.left; top: parent.top; margins: Theme.spacing }
        }
        ColumnLayout {
            id: body
            spacing: 8
            anchors {
                left: parent.left
                right: parent.right
                top: headingLabel.visible ? headingLabel.bottom : parent.top
                margins: Theme.spacing
            }
        }
    }

    // A horizontal bar from 0 to 100.
    component ProgressBarLine: Rectangle {
        property int percent: 0
        property color fill: Theme.accent

        implicitHeight: 6
        radius: 3
        color: Theme.border
        Rectangle {
            width: parent.width * Math.max(0, Math.min(100, parent.percent)) / 100
            height: parent.height
            radius: parent.radius
            color: parent.fill
        }
    }

    // A tab of the page bar: the current page's tab stands out in the accent colour.
    component PageTab: TabButton {
        id: tab
        implicitHeight: Theme.control + 8
        background: Rectangle {
            color: Theme.surface
            Rectangle {
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                height: 3
                color: tab.checked ? Theme.accent : Theme.border
            }
        }
        contentItem: Label {
            text: tab.text
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 14
            font.bold: tab.checked
            color: tab.checked ? Theme.accent : Theme.mutedText
        }
    }

    // Five dots for the star rank of a full playthrough.
    component StarRank: Label {
        property int stars: 0
        text: "\u25CF".repeat(stars) + "\u25CB".repeat(5 - stars)
        color: stars > 0 ? Theme.keyLit : Theme.mutedText
        font.pixelSize: 12
    }

    header: Rectangle {
        height: 56
        color: Theme.header

        RowLayout {
            anchors { fill: parent; leftMargin: 20; rightMargin: 20 }
            spacing: 16

            Label {
                text: "\u266A  Cantaro"
                color: "white"
                font.pixelSize: 22
                font.bold: true
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "practiceToday"
                text: appBridge.todayPracticeMinutes + " min today"
                      + (appBridge.practiceStreak > 0 ? "  \u00B7  " + appBridge.practiceStreak + "-day streak" : "")
                color: Theme.headerText
                font.pixelSize: 14
            }
            Button {
                objectName: "updateNotice"
                visible: appBridge.updateAvailable
                text: "Version " + appBridge.availableVersion + " is available"
                onClicked: Qt.openUrlExternally(appBridge.downloadUrl)
            }
            Label {
                visible: appBridge.signedIn
                text: "Signed in"
                color: Theme.headerText
                font.pixelSize: 14
            }
        }
    }

    footer: Rectangle {
        objectName: "statusLine"
        height: 32
        color: Theme.surface
        border.color: Theme.border

        Label {
            anchors { fill: parent; leftMargin: 20; rightMargin: 20 }
            verticalAlignment: Text.AlignVCenter
            text: appBridge.status
            color: Theme.mutedText
            font.pixelSize: 13
            elide: Text.ElideRight
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TabBar {
            id: tabs
            Layout.fillWidth: true
            PageTab { text: "Library" }
            PageTab { text: "Sound" }
            PageTab { text: "Profile" }
            PageTab { text: "Account" }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex

            LibraryPage {}
            SoundPage {}
            ProfilePage {}
            AccountPage {}
        }

        PianoKeyboard {
            Layout.fillWidth: true
            Layout.preferredHeight: 140
        }
    }

    // The lessons by course with their progress, the songs, and where the learner left off.
    component LibraryPage: ScrollView {
        id: libraryPage
        objectName: "library"
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: libraryPage.availableWidth
            spacing: Theme.spacing

            Item { implicitHeight: 4 }

            Card {
                objectName: "resumeCard"
                visible: Object.keys(appBridge.playerState).length > 0
                heading: "Continue where you left off"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20

                Label {
                    text: appBridge.playerState.title || ""
                    font.pixelSize: 15
                    color: Theme.text
                }
                Label {
                    visible: (appBridge.playerState.creator || "").length > 0
                    text: appBridge.playerState.creator || ""
                    color: Theme.mutedText
                }
                ProgressBarLine {
                    Layout.fillWidth: true
                    percent: appBridge.playerState.progress || 0
                }
                Label {
                    text: (appBridge.playerState.progress || 0) + "% of " + (appBridge.playerState.durationLabel || "")
                    color: Theme.mutedText
                    font.pixelSize: 12
                }
            }

            Label {
                text: "Courses"
                font.pixelSize: 18
                font.bold: true
                color: Theme.text
                Layout.leftMargin: 20
            }

            Label {
                visible: appBridge.courseChoices.length === 0
                text: "No courses are installed."
                color: Theme.mutedText
                Layout.leftMargin: 20
            }

            Repeater {
                model: appBridge.courseChoices

                Card {
                    objectName: "course_" + modelData.id
                    required property var modelData
                    heading: modelData.title
                    Layout.fillWidth: true
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    border.color: modelData.color
                    border.width: 2

                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            text: modelData.levelLabel + "  \u00B7  " + modelData.completedLessons + " of "
                                  + modelData.totalLessons + " lessons complete"
                            color: Theme.mutedText
                        }
                        Item { Layout.fillWidth: true }
                        Label { text: modelData.progress + "%"; color: Theme.text; font.bold: true }
                    }
                    ProgressBarLine {
                        Layout.fillWidth: true
                        percent: modelData.progress
                        fill: modelData.color
                    }
                    Label {
                        visible: modelData.description.length > 0
                        text: modelData.description
                        color: Theme.mutedText
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                    }
                    Repeater {
                        model: modelData.lessons

                        LessonRow {
                            required property var modelData
                            Layout.fillWidth: true
                            lesson: modelData
                        }
                    }
                }
            }

            Label {
                text: "Songs"
                font.pixelSize: 18
                font.bold: true
                color: Theme.text
                Layout.leftMargin: 20
                Layout.topMargin: 8
            }

            Card {
                objectName: "songs"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20

                Label {
                    visible: appBridge.songChoices.length === 0
                    text: "No songs are installed."
                    color: Theme.mutedText
                }
                Repeater {
                    model: appBridge.songChoices

                    LessonRow {
                        required property var modelData
                        Layout.fillWidth: true
                        lesson: modelData
                        detail: [modelData.creator, modelData.category, modelData.durationLabel]
                                .filter(part => part.length > 0).join("  \u00B7  ")
                    }
                }
            }

            Item { implicitHeight: Theme.spacing }
        }
    }

    // One lesson or song: title, what it teaches or who wrote it, its difficulty and stars.
    component LessonRow: Rectangle {
        property var lesson: ({})
        property string detail: lesson.skills || ""

        implicitHeight: Math.max(Theme.control + 8, rowContent.implicitHeight + 12)
        radius: 6
        color: Theme.background

        RowLayout {
            id: rowContent
            anchors { fill: parent; leftMargin: 12; rightMargin: 12 }
            spacing: Theme.spacing

            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Label {
                    text: lesson.title || ""
                    color: Theme.text
                    font.pixelSize: 14
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    visible: text.length > 0
                    text: detail
                    color: Theme.mutedText
                    font.pixelSize: 12
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            Label {
                visible: (lesson.difficultyLabel || "").length > 0
                text: lesson.difficultyLabel || ""
                color: Theme.mutedText
            }
            StarRank { stars: lesson.stars || 0 }
            Label {
                visible: lesson.completed === true
                text: "Complete"
                color: Theme.success
                font.bold: true
            }
        }
    }

    // Volume, sustain per hand, keyboard split and the instruments.
    component SoundPage: ScrollView {
        id: soundPage
        objectName: "soundSettings"
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: Math.min(soundPage.availableWidth, 720)
            x: 20
            spacing: Theme.spacing

            Item { implicitHeight: 4 }

            Card {
                heading: "Volume"
                Layout.fillWidth: true
                RowLayout {
                    Layout.fillWidth: true
                    Slider {
                        id: volume
                        Layout.fillWidth: true
                        from: 0
                        to: 1
                        value: appBridge.masterVolume
                        onMoved: appBridge.setMasterVolume(value)
                    }
                    Label { text: Math.round(volume.value * 100) + "%"; color: Theme.text }
                }
            }

            Card {
                heading: "Sustain pedal"
                Layout.fillWidth: true
                Switch {
                    text: "Left hand"
                    checked: appBridge.leftSustainEnabled
                    onToggled: appBridge.setSustainEnabled("left", checked)
                }
                Switch {
                    text: "Right hand"
                    checked: appBridge.rightSustainEnabled
                    onToggled: appBridge.setSustainEnabled("right", checked)
                }
            }

            Card {
                heading: "Keyboard"
                Layout.fillWidth: true
                Switch {
                    id: split
                    text: "Split the keyboard between two instruments"
                    checked: appBridge.splitEnabled
                    onToggled: appBridge.setSplitEnabled(checked)
                }
                RowLayout {
                    enabled: split.checked
                    Label { text: "Split at key"; color: Theme.text }
                    SpinBox {
                        from: 21
                        to: 108
                        value: appBridge.splitPoint
                        textFromValue: value => window.noteName(value)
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
    }

    component InstrumentChoice: ComboBox {
        property string hand: "left"

        Layout.preferredWidth: 280
        enabled: appBridge.instrumentChoices.length > 0
        model: appBridge.instrumentChoices
        textRole: "name"
        displayText: count > 0 ? currentText : "No instruments (no sound)"
        onActivated: index => appBridge.setInstrument(hand, index)
    }

    // The learner's name, level, daily goal and coaching style, and touchscreen mode.
    component ProfilePage: ScrollView {
        id: profilePage
        objectName: "profile"
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: Math.min(profilePage.availableWidth, 720)
            x: 20
            spacing: Theme.spacing

            Item { implicitHeight: 4 }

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
                        text: appBridge.profileDisplayName
                        placeholderText: "How should Cantaro call you?"
                        Layout.fillWidth: true
                    }
                    Label { text: "Level"; color: Theme.text }
                    ComboBox {
                        id: level
                        model: ["beginner", "intermediate", "advanced"]
                        currentIndex: Math.max(0, model.indexOf(appBridge.profileLevel))
                        displayText: currentText.charAt(0).toUpperCase() + currentText.slice(1)
                    }
                    Label { text: "Daily goal (minutes)"; color: Theme.text }
                    SpinBox {
                        id: dailyMinutes
                        from: 1
                        to: 240
                        editable: true
                        value: appBridge.profileDailyMinutes
                    }
                    Label { text: "Coaching style"; color: Theme.text }
                    ComboBox {
                        id: feedbackStyle
                        model: ["encouraging", "concise", "detailed"]
                        currentIndex: Math.max(0, model.indexOf(appBridge.profileFeedbackStyle))
                        displayText: currentText.charAt(0).toUpperCase() + currentText.slice(1)
                    }
                }
                Button {
                    enabled: appBridge.profileAvailable
                    text: "Save profile"
                    implicitHeight: Theme.control
                    onClicked: appBridge.saveProfile(displayName.text, level.currentText, dailyMinutes.value,
                                                     feedbackStyle.currentText)
                }
            }

            Card {
                heading: "Touchscreen"
                visible: appBridge.touchscreenAvailable
                Layout.fillWidth: true
                Switch {
                    text: "Touchscreen mode (hides the pointer)"
                    checked: appBridge.touchscreenMode
                    onToggled: appBridge.setTouchscreenMode(checked)
                }
            }
        }
    }

    // Sign-in with a password, a new account, or a QR code scanned on a phone.
    component AccountPage: ScrollView {
        id: accountPage
        objectName: "account"
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: Math.min(accountPage.availableWidth, 720)
            x: 20
            spacing: Theme.spacing

            Item { implicitHeight: 4 }

            Card {
                heading: "Cantaro account"
                Layout.fillWidth: true

                Label {
                    visible: appBridge.signedIn
                    text: "You are signed in. AI coaching is available after practice rounds."
                    color: Theme.text
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
                Button {
                    visible: appBridge.signedIn
                    text: "Sign out"
                    implicitHeight: Theme.control
                    onClicked: appBridge.logout()
                }

                GridLayout {
                    visible: !appBridge.signedIn
                    enabled: !appBridge.authenticationInProgress
                    columns: 2
                    columnSpacing: Theme.spacing
                    Layout.fillWidth: true

                    Label { text: "Email"; color: Theme.text }
                    TextField {
                        id: email
                        inputMethodHints: Qt.ImhEmailCharactersOnly
                        Layout.fillWidth: true
                    }
                    Label { text: "Password"; color: Theme.text }
                    TextField {
                        id: password
                        echoMode: TextInput.Password
                        Layout.fillWidth: true
                    }
                    Label { text: "Name (new account)"; color: Theme.text }
                    TextField {
                        id: newName
                        placeholderText: "Optional"
                        Layout.fillWidth: true
                    }
                }
                RowLayout {
                    visible: !appBridge.signedIn
                    enabled: !appBridge.authenticationInProgress
                    Button {
                        text: "Sign in"
                        highlighted: true
                        implicitHeight: Theme.control
                        onClicked: appBridge.login(email.text, password.text)
                    }
                    Button {
                        text: "Create account"
                        implicitHeight: Theme.control
                        onClicked: appBridge.registerAccount(email.text, password.text, newName.text)
                    }
                    Button {
                        text: "Sign in with a phone"
                        implicitHeight: Theme.control
                        onClicked: appBridge.startDeviceAuthentication()
                    }
                }
                BusyIndicator {
                    visible: appBridge.authenticationInProgress
                    running: visible
                }
                Label {
                    visible: appBridge.authenticationMessage.length > 0
                    text: appBridge.authenticationMessage
                    color: appBridge.authenticationError ? Theme.error : Theme.text
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
            }

            Card {
                objectName: "deviceSignIn"
                visible: appBridge.deviceAuthenticationVisible
                heading: "Scan to sign in"
                Layout.fillWidth: true

                RowLayout {
                    spacing: 20
                    Image {
                        visible: appBridge.deviceAuthenticationQrUrl.length > 0
                        source: appBridge.deviceAuthenticationQrUrl
                        sourceSize { width: 180; height: 180 }
                        Layout.preferredWidth: 180
                        Layout.preferredHeight: 180
                    }
                    ColumnLayout {
                        Label {
                            text: "Open " + appBridge.deviceAuthenticationUrl + " and enter"
                            color: Theme.text
                            visible: appBridge.deviceAuthenticationUrl.length > 0
                        }
                        Label {
                            text: appBridge.deviceAuthenticationCode
                            font.pixelSize: 28
                            font.bold: true
                            font.letterSpacing: 4
                            color: Theme.text
                        }
                        Button {
                            text: "Cancel"
                            implicitHeight: Theme.control
                            onClicked: appBridge.cancelDeviceAuthentication()
                        }
                    }
                }
            }
        }
    }

    // 88 keys, played with the mouse or with several fingers at once; lit keys follow what sounds.
    component PianoKeyboard: Rectangle {
        id: keyboard
        objectName: "keyboard"

        readonly property var whiteKeys: appBridge.whiteKeys
        readonly property var blackKeys: appBridge.blackKeys
        readonly property real whiteWidth: width / Math.max(1, whiteKeys.length)
        readonly property real blackWidth: whiteWidth * 0.62
        readonly property real blackHeight: height * 0.62
        property var lit: ({})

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
}
