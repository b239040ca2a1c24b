import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// What follows a stopped practice round: the coaching question, the wait for
// the coach, the spoken feedback under way and the result panel. Fills its
// parent (the window's content) and draws above it.
Item {
    id: feedback
    objectName: "feedback"

    // A result has been filled in and is not revealed yet (its spoken feedback runs).
    property bool resultWaiting: false
    readonly property bool analysing: appBridge.practiceAnalyzing === true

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

    // Low in the window, over the falling notes and the keys, so that the score above it shows the
    // outlined problem measures.
    Dialog {
        id: coachPrompt
        objectName: "coachPrompt"
        parent: Overlay.overlay
        x: Math.round((parent.width - width) / 2)
        y: Math.max(0, parent.height - height - Theme.spacing)
        modal: true
        // The question takes the keyboard, so that no key reaches the transport behind it; Esc answers
        // "Not now". However it closes, a question still pending is answered so.
        focus: true
        closePolicy: Popup.CloseOnEscape
        visible: appBridge.practiceCoachPromptVisible
        onClosed: {
            if (appBridge.practiceCoachPromptVisible)
                appBridge.respondToPracticeAnalysis(false)
        }
        // The text keeps this width, whatever the length of the coach's failure.
        contentWidth: 440
        padding: 2 * Theme.spacing
        background: Rectangle {
            radius: Theme.radius
            color: Theme.surface
            border.color: Theme.border
        }
        header: Label {
            text: "Analyse this practice?"
            font.pixelSize: 18
            font.bold: true
            color: Theme.text
            padding: 2 * Theme.spacing
            bottomPadding: 0
        }

        // The round's local assessment, shown whatever the answer; empty once answered.
        readonly property var round: appBridge.pendingPracticeAssessment
        readonly property var problemMeasures: round.problemMeasures || []

        ColumnLayout {
            width: coachPrompt.availableWidth
            spacing: Theme.spacing

            RowLayout {
                Layout.fillWidth: true
                Figure { objectName: "roundScore"; value: coachPrompt.round.score + "%"; name: "Score" }
                Figure { objectName: "roundAccuracy"; value: coachPrompt.round.accuracy + "%"; name: "Accuracy" }
                Figure { objectName: "roundTiming"; value: coachPrompt.round.timing || ""; name: "Timing" }
            }
            Label {
                objectName: "roundNotes"
                text: "Notes: " + coachPrompt.round.matched + " matched, " + coachPrompt.round.missed
                      + " missed, " + coachPrompt.round.extra + " extra"
                color: Theme.text
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                objectName: "roundProblemMeasures"
                readonly property int count: coachPrompt.problemMeasures.length
                text: (count === 1 ? "Measure " : "Measures ") + coachPrompt.problemMeasures.join(", ")
                      + (count === 1 ? " needs work (outlined on the score)" : " need work (outlined on the score)")
                visible: count > 0
                wrapMode: Text.Wrap
                font.bold: true
                color: Theme.warning
                horizontalAlignment: Text.AlignHCenter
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
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Label {
                text: "The AI coach can look at your last rounds and suggest what to practise next."
                wrapMode: Text.Wrap
                color: Theme.text
                Layout.fillWidth: true
            }
        }
        footer: DialogButtonBox {
            background: null
            // One request at a time.
            Button {
                objectName: "analysePractice"
                text: "Analyse with AI Coach"
                enabled: !feedback.analysing
                implicitHeight: Theme.control
                onClicked: appBridge.respondToPracticeAnalysis(true)
            }
            Button {
                objectName: "skipAnalysis"
                text: "Not now"
                flat: true
                implicitHeight: Theme.control
                onClicked: appBridge.respondToPracticeAnalysis(false)
            }
        }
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
