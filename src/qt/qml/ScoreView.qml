import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The lesson screen: a bar with the way back to the library, the title, the live figures and the
// metronome; the transport and practice bar; the engraved score with the cursor and the sounding
// notes, scrolled to the cursor's system, with the round's count-in and the coaching over it; and the
// notes falling towards the keyboard below it.
Item {
    id: lessonScreen
    objectName: "scoreView"

    // Seconds of the lesson the falling notes show ahead of now.
    readonly property real fallingSeconds: 4.0
    // The lesson's title keeps up to this much of the lesson bar before the metronome's tempo gives up
    // its room: the learner reads which lesson is open.
    readonly property int titleRoom: 320
    // Around the score area, inside its frame.
    readonly property int scoreMargin: 8
    // The room below the bars, shared by the score and the falling notes as the learner chose (see
    // score::LessonScreenRoom): the falling notes keep their share whatever line the cursor is in, and
    // a page lower than the score's share gives them the rest.
    readonly property real room: height - lessonBar.height - practiceBar.height - practiceProgress.height
    readonly property var split: appBridge.lessonScreenRoom(room, appBridge.lessonScreenShows, pageHeight)
    // The height the page drawn needs, taken once its layout has settled: the room it leaves is given
    // after the page is drawn at its size, not while that size follows from the room.
    property real pageHeight: Infinity
    function takePageHeight() { pageHeight = score.neededHeight + 2 * scoreMargin }
    // The room's shares, a short page's spare room aside.
    readonly property var shares: appBridge.lessonScreenRoom(room, appBridge.lessonScreenShows, Infinity)
    readonly property real fallingHeight: shares.fallingNotes

    // The score shows in its layout at the screen's own size.
    signal scoreLaidOut()
    // The next layout shown is awaited (again).
    function awaitLayout() { score.awaitingLayout = true }

    // The view's frame: the bridge moves the cursor and the practice on, the falling notes follow.
    Timer {
        objectName: "frameTimer"
        interval: 16
        repeat: true
        running: appBridge.hasLesson && lessonScreen.visible
        onTriggered: {
            appBridge.tickCursor()
            if (appBridge.transportActive)
                falling.update()
        }
    }

    Connections {
        target: score
        function onNeededHeightChanged() { Qt.callLater(lessonScreen.takePageHeight) }
    }

    Connections {
        target: appBridge
        function onLessonChanged() { falling.update() }
        function onCursorChanged() {
            score.followCursor()
            falling.update()
        }
        function onScoreNavigationReset() { score.contentY = 0 }
    }

    // PageUp, PageDown and the arrow keys scroll the score whatever has the focus on the screen.
    focus: true
    Keys.onPressed: event => { event.accepted = score.scrollByKey(event.key) }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        LessonBar {
            id: lessonBar
            Layout.fillWidth: true
        }

        // Standing while the lesson opens, it works once the lesson is read.
        PracticeBar {
            id: practiceBar
            enabled: appBridge.hasLesson
            Layout.fillWidth: true
        }

        PracticeProgress {
            id: practiceProgress
            Layout.fillWidth: true
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: lessonScreen.split.score
            Layout.fillHeight: lessonScreen.split.fallingNotes === 0
            visible: lessonScreen.split.score > 0
            color: Theme.surface

            ScoreArea {
                id: score
                anchors { fill: parent; margins: lessonScreen.scoreMargin }
                readingHeight: Math.max(0, lessonScreen.shares.score - 2 * lessonScreen.scoreMargin)
                onLaidOut: lessonScreen.scoreLaidOut()
            }

            RoundCountdown {
                anchors.centerIn: parent
            }

            // The coach's activity shows over the score and its result opens centred on it; its question
            // keeps off the score, leaving the outlined problem measures in sight.
            ResultsPanel {
                anchors.fill: parent
            }
        }

        FallingNotes {
            id: falling
            Layout.fillWidth: true
            visible: lessonScreen.split.fallingNotes > 0
            Layout.preferredHeight: lessonScreen.split.fallingNotes
            Layout.fillHeight: lessonScreen.split.score === 0
            seconds: lessonScreen.fallingSeconds
        }
    }

    // What the screen shows below the bars, in its bottom right corner: over the falling notes, which
    // leave the score's lines alone.
    ScreenChoice {
        anchors { right: parent.right; bottom: parent.bottom; margins: lessonScreen.scoreMargin }
    }

    // The count-in before a round; between rounds, how the round went and the countdown to the next.
    component RoundCountdown: Rectangle {
        objectName: "roundCountdown"
        visible: appBridge.practiceCountIn > 0 || appBridge.practiceCountdown > 0
        width: countdownContent.implicitWidth + 48
        height: countdownContent.implicitHeight + 24
        radius: Theme.radius
        color: Qt.rgba(1, 1, 1, 0.94)
        border.color: Theme.accent
        ColumnLayout {
            id: countdownContent
            anchors.centerIn: parent
            spacing: 4
            // Between rounds the live figures are the finished round's own.
            Label {
                objectName: "roundResult"
                visible: appBridge.practiceCountdown > 0
                readonly property int mistakes: appBridge.livePracticeMistakes
                text: "Round " + appBridge.practiceRound + ": " + appBridge.livePracticeAccuracy
                      + " % accuracy, " + mistakes + (mistakes === 1 ? " mistake" : " mistakes")
                color: Theme.text
                font.pixelSize: 18
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                text: appBridge.practiceCountIn > 0 ? appBridge.practiceCountIn
                                                    : "Next round in " + appBridge.practiceCountdown
                font.pixelSize: appBridge.practiceCountIn > 0 ? 56 : 28
                font.bold: true
                color: Theme.accent
                Layout.alignment: Qt.AlignHCenter
            }
        }
    }

    // The bar above the score.
    component LessonBar: Rectangle {
        implicitHeight: barContent.implicitHeight + 12
        color: Theme.surface
        border.color: Theme.border

        RowLayout {
            id: barContent
            anchors { fill: parent; leftMargin: Theme.margin; rightMargin: Theme.margin }
            spacing: Theme.spacing

            Button {
                id: backToLibrary
                objectName: "backToLibrary"
                text: "\u2190 Library"
                implicitHeight: Theme.control
                onClicked: appBridge.unloadLesson()
            }
            // The title, and under it the staves of the score the lesson does not play (drawn in grey).
            ColumnLayout {
                id: lessonTitle
                spacing: 0
                Layout.fillWidth: true
                Layout.minimumWidth: Math.min(Math.max(titleText.implicitWidth, unplayedText.implicitWidth),
                                              lessonScreen.titleRoom)
                Label {
                    id: titleText
                    objectName: "lessonTitle"
                    text: appBridge.hasLesson ? appBridge.lessonTitle : appBridge.lessonLoadingTitle
                    color: Theme.text
                    font.pixelSize: 18
                    font.bold: true
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    id: unplayedText
                    objectName: "unplayedStaves"
                    visible: text.length > 0
                    text: appBridge.unplayedStaves
                    color: Theme.mutedText
                    font.pixelSize: 12
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            LiveFigures {
                id: liveFigures
            }
            // The metronome has what the title leaves.
            MetronomeControls {
                room: barContent.width - backToLibrary.implicitWidth - lessonTitle.Layout.minimumWidth
                      - (liveFigures.visible ? liveFigures.implicitWidth + barContent.spacing : 0)
                      - 2 * barContent.spacing
            }
        }
    }

    // What the screen shows below the bars, kept with the learner's settings.
    component ScreenChoice: ComboBox {
        objectName: "screenChoice"
        readonly property var choices: ["score_and_falling_notes", "score", "falling_notes"]
        model: ["Score and notes", "Score", "Falling notes"]
        currentIndex: Math.max(0, choices.indexOf(appBridge.lessonScreenShows))
        implicitHeight: Theme.control
        implicitContentWidthPolicy: ComboBox.WidestText
        focusPolicy: Qt.NoFocus
        onActivated: index => appBridge.setLessonScreenShows(choices[index])
    }

    // One figure of the round: its value over its name.
    component LiveFigure: ColumnLayout {
        id: figure
        property string value: ""
        property string name: ""
        spacing: 0
        Label {
            text: figure.value
            color: Theme.text
            font.pixelSize: 16
            font.bold: true
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: figure.name
            color: Theme.mutedText
            font.pixelSize: 11
            Layout.alignment: Qt.AlignHCenter
        }
    }

    // How the round goes so far: shown while one runs.
    component LiveFigures: RowLayout {
        objectName: "liveFigures"
        visible: appBridge.practiceActive
        spacing: 8

        LiveFigure { value: appBridge.livePracticeAccuracy + "%"; name: "accuracy" }
        LiveFigure { value: appBridge.livePracticeMistakes; name: "mistakes" }
        // "2 / 3": the measure played now and the range's last one, named so that it does not read as
        // "2 of 3".
        LiveFigure { value: appBridge.livePracticeMeasure; name: "measure / last" }
    }
}
