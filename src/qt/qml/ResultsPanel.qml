import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// What follows a stopped practice round: the coaching question, the wait for
// the coach, the spoken feedback under way and the result panel. Fills its
// parent, the score, and draws above it; the question stands below it where it has the room.
Item {
    id: feedback
    objectName: "feedback"

    // A result has been filled in and is not revealed yet (its spoken feedback runs).
    property bool resultWaiting: false
    readonly property bool analysing: appBridge.practiceAnalyzing === true
    // The question is this wide at most, and as wide as the window allows.
    readonly property int questionMaximumWidth: 760
    // The score area the panel stands over, which keeps the outlined measures above the question.
    readonly property Item scoreArea: {
        const siblings = feedback.parent ? feedback.parent.children : []
        for (let index = 0; index < siblings.length; ++index) {
            if (siblings[index].objectName === "scoreArea")
                return siblings[index]
        }
        return null
    }
    // A window this low gets the short form of the question.
    readonly property int compactHeight: 900
    // The lesson screen the score stands in: the keys are below it.
    readonly property Item lessonScreen: {
        let item = feedback.parent
        while (item && item.objectName !== "scoreView")
            item = item.parent
        return item
    }

    Connections {
        target: appBridge
        function onPracticeResultChanged() { feedback.resultWaiting = true }
        function onPracticeResultReady() {
            feedback.resultWaiting = false
            resultDialog.open()
        }
    }

    // A figure of the result: a big number over its name.
    component Figure: ColumnLayout {
        property string value: ""
        property string name: ""
        spacing: 2
        // Equal shares of the row, whatever the figures' lengths.
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Label {
            text: parent.value
            font.pixelSize: 30
            font.bold: true
            color: Theme.text
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        Label {
            text: parent.name
            color: Theme.mutedText
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
    }

    // A titled paragraph; hidden while it has no text.
    component Paragraph: ColumnLayout {
        property string heading: ""
        property string body: ""
        visible: body.length > 0
        spacing: 4
        Layout.fillWidth: true
        Label {
            text: parent.heading
            font.bold: true
            color: Theme.text
        }
        Label {
            text: parent.body
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.text
            Layout.fillWidth: true
        }
    }

    // A figure of the round, on one line with the question: its name, then its value.
    component RoundFigure: RowLayout {
        property string value: ""
        property string name: ""
        spacing: 4
        Label {
            text: parent.name
            color: Theme.mutedText
        }
        Label {
            text: parent.value
            font.bold: true
            color: Theme.text
        }
    }

    // The question stands below the score, over the falling notes, where they have the room for it, else
    // over the foot of the score: never over the keys, which stay to be played, nor over the lesson's
    // bars. It asks without holding anything up: going back to the library, leaving practice mode or
    // playing again answer "Not now". Its answers and figures sit side by side, so that it is short
    // enough for the room of a small window.
    Dialog {
        id: coachPrompt
        objectName: "coachPrompt"
        parent: Overlay.overlay
        width: Math.min(parent.width - 2 * Theme.spacing, feedback.questionMaximumWidth)
        x: Math.round((parent.width - width) / 2)
        y: {
            const screen = feedback.lessonScreen
            const scoreTop = feedback.mapToItem(parent, 0, 0).y
            const scoreBottom = scoreTop + feedback.height
            const screenBottom = screen ? screen.mapToItem(parent, 0, screen.height).y : scoreBottom
            if (screenBottom - scoreBottom >= height + 2 * Theme.spacing)
                return Math.round(screenBottom - Theme.spacing - height)
            return Math.round(Math.max(scoreTop + Theme.spacing, screenBottom - Theme.spacing - height))
        }
        modal: false
        readonly property bool compact: parent.height < feedback.compactHeight
        // The question takes the keyboard, so that no key reaches the transport behind it; Esc answers
        // "Not now". However it closes, a question still pending is answered so.
        focus: true
        closePolicy: Popup.CloseOnEscape
        visible: appBridge.practiceCoachPromptVisible
        onClosed: {
            if (appBridge.practiceCoachPromptVisible)
                appBridge.respondToPracticeAnalysis(false)
        }
        padding: Theme.spacing
        background: Rectangle {
            radius: Theme.radius
            color: Theme.surface
            border.color: Theme.border
        }

        // The round's local assessment, shown whatever the answer; empty once answered.
        readonly property var round: appBridge.pendingPracticeAssessment
        readonly property var problemMeasures: round.problemMeasures || []

        RowLayout {
            width: coachPrompt.availableWidth
            spacing: 2 * Theme.spacing

            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop

                Flow {
                    spacing: Theme.spacing
                    Layout.fillWidth: true
                    Label {
                        text: "Analyse this practice?"
                        font.pixelSize: 16
                        font.bold: true
                        color: Theme.text
                    }
                    RoundFigure { objectName: "roundScore"; value: coachPrompt.round.score + "%"; name: "Score" }
                    RoundFigure { objectName: "roundAccuracy"; value: coachPrompt.round.accuracy + "%"; name: "Accuracy" }
                    RoundFigure { objectName: "roundTiming"; value: coachPrompt.round.timing || ""; name: "Timing" }
                }
                Label {
                    objectName: "roundNotes"
                    text: "Notes: " + coachPrompt.round.matched + " matched, " + coachPrompt.round.missed
                          + " missed, " + coachPrompt.round.extra + " extra"
                    color: Theme.text
                }
                // What went wrong where, as the round found it.
                Label {
                    objectName: "roundProblemMeasures"
                    text: (coachPrompt.round.problems || "") + " (outlined on the score)"
                    visible: coachPrompt.problemMeasures.length > 0
                    wrapMode: Text.Wrap
                    font.bold: true
                    color: Theme.warning
                    Layout.fillWidth: true
                }
                // Why the coach could not answer when it was asked; the round's result stays in view.
                Label {
                    objectName: "coachError"
                    text: appBridge.practiceCoachError
                    textFormat: Text.PlainText
                    visible: text.length > 0
                    wrapMode: Text.Wrap
                    font.bold: true
                    color: Theme.error
                    Layout.fillWidth: true
                }
                Label {
                    visible: !coachPrompt.compact
                    text: "The AI coach can look at your last rounds and suggest what to practise next."
                    wrapMode: Text.Wrap
                    color: Theme.mutedText
                    Layout.fillWidth: true
                }
            }

            // Side by side in the short form.
            GridLayout {
                columns: coachPrompt.compact ? 2 : 1
                columnSpacing: 6
                rowSpacing: 6
                Layout.alignment: Qt.AlignTop
                // One request at a time.
                Button {
                    objectName: "analysePractice"
                    text: "Analyse with AI Coach"
                    enabled: !feedback.analysing
                    implicitHeight: Theme.control
                    Layout.fillWidth: true
                    onClicked: appBridge.respondToPracticeAnalysis(true)
                }
                Button {
                    objectName: "skipAnalysis"
                    text: "Not now"
                    flat: true
                    implicitHeight: Theme.control
                    Layout.fillWidth: true
                    onClicked: appBridge.respondToPracticeAnalysis(false)
                }
            }
        }
    }

    Binding {
        target: feedback.scoreArea
        when: feedback.scoreArea !== null
        property: "coveredBelow"
        value: coachPrompt.opened && feedback.scoreArea
               ? Math.max(0, feedback.scoreArea.mapToItem(coachPrompt.parent, 0, feedback.scoreArea.height).y
                             - coachPrompt.y + Theme.spacing)
               : 0
    }

    // The coach is working, or the spoken feedback plays; the result opens when it ends.
    Rectangle {
        objectName: "coachActivity"
        visible: feedback.analysing || feedback.resultWaiting
        anchors { top: parent.top; horizontalCenter: parent.horizontalCenter; topMargin: Theme.spacing }
        width: activityRow.implicitWidth + 2 * Theme.spacing
        height: Theme.control + Theme.spacing
        radius: Theme.radius
        color: Theme.surface
        border.color: Theme.border

        RowLayout {
            id: activityRow
            anchors.centerIn: parent
            spacing: Theme.spacing
            BusyIndicator {
                running: parent.visible && feedback.analysing
                visible: running
                Layout.preferredHeight: Theme.control
                Layout.preferredWidth: Theme.control
            }
            // The speech status belongs to the result; an earlier result's must not show.
            Label {
                objectName: "coachActivityText"
                text: feedback.resultWaiting ? appBridge.resultSpeechStatus : "Analysing your practice\u2026"
                textFormat: Text.PlainText
                color: Theme.text
            }
            Button {
                text: "Show result"
                visible: feedback.resultWaiting
                flat: true
                implicitHeight: Theme.control
                onClicked: resultDialog.open()
            }
        }
    }

    // Centred in the window and as tall as the window allows: the figures and the stars always show,
    // the text below them scrolls, and the way out stays below it.
    Popup {
        id: resultDialog
        objectName: "resultPanel"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.spacing, 620)
        height: Math.min(parent.height - 2 * Theme.spacing,
                         figures.implicitHeight + contentColumn.implicitHeight + closeResult.implicitHeight
                         + 2 * Theme.spacing + 2 * padding)
        modal: true
        // The open panel takes the keyboard: Esc closes it and no key reaches the transport behind it.
        focus: true
        padding: 2 * Theme.spacing
        closePolicy: Popup.CloseOnEscape
        background: Rectangle {
            radius: Theme.radius
            color: Theme.surface
            border.color: Theme.border
        }
        // However it closes, closing ends the feedback: speech stops and the whole score returns.
        onClosed: {
            feedback.resultWaiting = false
            appBridge.dismissPracticeFeedback()
        }

        ColumnLayout {
            id: figures
            objectName: "resultFigures"
            anchors { left: parent.left; right: parent.right; top: parent.top }
            spacing: 4

            RowLayout {
                Layout.fillWidth: true
                Figure { value: appBridge.resultScore + "%"; name: "Score" }
                Figure { value: appBridge.resultAccuracy + "%"; name: "Accuracy" }
                Figure { value: appBridge.resultTiming; name: "Timing" }
            }
            // A full-lesson result earns stars.
            StarRank {
                objectName: "resultStars"
                visible: appBridge.resultProvider === appBridge.fullLessonName
                stars: appBridge.resultStars
                font.pixelSize: 26
                Layout.alignment: Qt.AlignHCenter
            }
        }

        ScrollView {
            anchors {
                fill: parent
                topMargin: figures.height + Theme.spacing
                bottomMargin: closeResult.height + Theme.spacing
            }
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                id: contentColumn
                width: parent.width
                spacing: Theme.spacing

                Label {
                    objectName: "resultSummary"
                    text: appBridge.resultSummary
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 16
                    color: Theme.text
                    Layout.fillWidth: true
                }
                Paragraph { heading: "Strengths"; body: appBridge.resultStrengths }
                Paragraph { heading: "To improve"; body: appBridge.resultImprovements }
                Paragraph { heading: "Next step"; body: appBridge.resultRecommendation }
                // Names the coach; the local full-lesson assessment is no coach.
                Label {
                    objectName: "resultProvider"
                    text: "Coaching by " + appBridge.resultProvider
                    textFormat: Text.PlainText
                    visible: appBridge.resultProvider.length > 0
                             && appBridge.resultProvider !== appBridge.fullLessonName
                    color: Theme.mutedText
                }
                Label {
                    objectName: "resultSpeechStatus"
                    text: appBridge.resultSpeechStatus
                    textFormat: Text.PlainText
                    visible: text.length > 0
                    wrapMode: Text.Wrap
                    color: Theme.mutedText
                    Layout.fillWidth: true
                }
            }
        }
        // Outside the scrolled text, so a short window never hides the way out.
        Button {
            id: closeResult
            objectName: "closeResult"
            text: "Close"
            implicitHeight: Theme.control
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            onClicked: resultDialog.close()
        }
    }
}
