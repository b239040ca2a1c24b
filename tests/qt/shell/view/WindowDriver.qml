import QtQuick

// Drives the real window through a learner's road, one step at a time: the library, a lesson opened
// and heard to its middle (then scrolled away from the cursor, the way back shown), a seek while it plays (the lit keys must be those of the notes held at the
// new position), a pause (no key lit), the lesson heard to its end and Play pressed there again (it
// starts from the beginning), a full-lesson practice run (its count-in shown) played note by note on
// the on-screen keys, and its result; then the lesson's one section, which spans the whole lesson,
// chosen from the practice bar's list (a round of it, not a full-lesson run, moved near its end, its
// countdown, and a round stopped in its count-in); a round of that section played along to its end,
// then the next round stopped with nothing played once its first note was due, and the question it
// asks (about the completed round); then a second lesson opened (its cursor shown at the start), two
// of its measures picked by taps on the score (the cursor at the range's start), a section of it
// chosen and a round of it left unplayed, the countdown after it, and the round stopped without the
// coach. Each step saves a picture of the window and prints the areas the test checks in it; the
// first also prints where the window lies on its screen. Output lines start with "DRIVE"; the run
// ends with "DRIVE passed" (exit 0) or a failure (exit 1).
Item {
    id: driver

    required property var window
    required property string outputDirectory
    required property string lessonPath
    // The lesson whose first section is practised in an unplayed round.
    required property string sectionLessonPath
    // A note pressed later than this after its start, on the program's clock, is a mistake.
    required property real timingTolerance

    // How long one step may wait for the view before the run fails.
    readonly property int stepTimeoutMs: 60000
    readonly property int pollIntervalMs: 16
    // Listening stops here (lesson seconds): mid-lesson.
    readonly property real listenUntil: 4.0
    // A picture of the practice run is taken once this much of the lesson has been played.
    readonly property real practicePictureAt: 4.0
    // A seek while listening lands inside a note, where the pedal still holds earlier notes; at a
    // slow speed the notes held there stay held while the lit keys are compared with them.
    readonly property real seekTo: 5.6
    readonly property real slowSpeed: 0.25
    // The lit keys must match within this much lesson time of the seek, before the next note starts.
    readonly property real seekSettlesWithin: 0.3
    // Listening to the end starts this many lesson seconds before it.
    readonly property real endRunUp: 1.0
    // Play at the end starts again: the position is back near the beginning.
    readonly property real replayedWithin: 2.0
    // The unplayed round runs at this speed, so that it lasts long enough to count in minutes.
    readonly property real unplayedRoundSpeed: 0.5
    // The round on the whole-lesson section is moved this far before its end, to end soon.
    readonly property real roundRunUp: 0.5
    // The round after a completed one is stopped this far into it (lesson seconds): its first note
    // was due by then.
    readonly property real unplayedStopAfter: 1.0
    // The second lesson's measures picked by two taps on the score.
    readonly property int tappedRangeStart: 2
    readonly property int tappedRangeEnd: 3

    property int stepIndex: 0
    property double stepStarted: Date.now()
    // A step's picture is being saved; the next step begins on the poll after it is saved.
    property bool grabbing: false
    property bool stepFinished: false
    // The practised notes the driver has seen listed ("pitch@start"): where each starts and ends on the
    // program's clock, and whether it is pressed and released yet.
    property var notes: ({})
    // Which run the driver plays along: its presses are printed under this name.
    property string playedRun: ""
    property bool resultShown: false
    // The first lesson's title, until the second one replaces it.
    property string firstTitle: ""
    // Presses of the run played later than the timing tolerance on the program's clock: surely so when
    // read before the press, possibly when only after it. On a busy machine the driver's ticks come
    // late, and each such press is one missed and one extra note.
    property int latePresses: 0
    property int possiblyLatePresses: 0
    // The worst live figures shown while a run was played, beyond the mistakes of its late presses so
    // far, and the lowest accuracy shown before the first of them.
    property int mostUnexplainedMistakes: 0
    property int lowestOnTimeAccuracy: 100

    function log(text) { console.log("DRIVE " + text) }

    function fail(reason) {
        log("failed at " + steps[stepIndex].name + ": " + reason)
        Qt.exit(1)
        poll.stop()
        player.stop()
    }

    // The object of that name among an item's children and resources (popups live there).
    function find(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        for (const list of [item.children || [], item.resources || []]) {
            for (let index = 0; index < list.length; ++index) {
                const found = find(list[index], name)
                if (found)
                    return found
            }
        }
        return null
    }

    function root() { return window.contentItem.parent }

    // Prints an item's rectangle in window pixels: "DRIVE area <picture> <name> x y width height".
    function area(picture, name) {
        const found = find(root(), name)
        // A popup is drawn by its background item.
        const item = found && !found.mapToItem ? found.background : found
        if (!item || !found.visible)
            return fail("no visible item " + name)
        const corner = item.mapToItem(root(), 0, 0)
        log(["area", picture, name, Math.round(corner.x), Math.round(corner.y), Math.round(item.width),
             Math.round(item.height)].join(" "))
        return true
    }

    // Saves a picture and prints the areas in it; when `pictured` no longer holds once it is made,
    // what it shows went meanwhile and `again` is called instead.
    function grab(picture, names, next, pictured = () => true, again = null) {
        root().grabToImage(result => {
            if (!pictured())
                return again()
            if (!result.saveToFile(outputDirectory + "/" + picture + ".png"))
                return fail("could not save " + picture)
            for (const name of names)
                if (!area(picture, name))
                    return
            log("picture " + picture)
            next()
        })
    }

    // Plays the lesson's notes on the on-screen keyboard by the practice clock, on every tick of the
    // player whatever step runs: each note is pressed once the clock has reached its start and
    // released once it has reached its written end, however late a tick comes. Then reads the live
    // figures: a note they count as missed was due, so it has been pressed, late, by then.
    function playAlong() {
        if (!appBridge.practiceActive || appBridge.practiceCountIn > 0 || appBridge.practiceCountdown > 0)
            return
        const listed = listedNotes()
        const now = programClock(listed)
        for (const note of listed) {
            const key = note.pitch + "@" + note.startedAt.toFixed(3)
            if (!notes[key])
                notes[key] = { pitch: note.pitch, start: note.startedAt, end: note.startedAt + note.duration,
                               pressed: false, released: false }
        }
        for (const note of heldNotes()) {
            if (note.end <= now) {
                note.released = true
                appBridge.virtualNoteOff(note.pitch)
            }
        }
        const pressed = Object.values(notes).filter(note => !note.pressed && note.start <= now)
        for (const note of pressed) {
            note.pressed = true
            appBridge.virtualNoteOn(note.pitch)
        }
        if (pressed.length > 0)
            measurePresses(pressed, now, programClock(listedNotes()))
        mostUnexplainedMistakes = Math.max(mostUnexplainedMistakes, appBridge.livePracticeMistakes
                                           - 2 * (latePresses + possiblyLatePresses))
        if (latePresses + possiblyLatePresses === 0)
            lowestOnTimeAccuracy = Math.min(lowestOnTimeAccuracy, appBridge.livePracticeAccuracy)
    }

    // Every note of the practised run from the clock's position on; the list reaches the run's end.
    function listedNotes() { return appBridge.visibleNotes(appBridge.practiceDuration) }

    // Where the program's practice clock stands, read from the notes it lists: once it lists none,
    // every note has ended on it.
    function programClock(listed) {
        return listed.length > 0 ? listed[0].startedAt - listed[0].startOffset : Infinity
    }

    // The program timed each press between the clock's readings before and after it:
    // "DRIVE press <run> <pitch> <start> <end> <late before> <late after>".
    function measurePresses(pressed, before, after) {
        for (const note of pressed) {
            if (before - note.start > timingTolerance)
                latePresses += 1
            else if (after - note.start > timingTolerance)
                possiblyLatePresses += 1
            log(["press", playedRun, note.pitch, note.start.toFixed(4), note.end.toFixed(4),
                 (before - note.start).toFixed(4), (after - note.start).toFixed(4)].join(" "))
        }
    }

    function heldNotes() { return Object.values(notes).filter(note => note.pressed && !note.released) }

    function startPlaying(run) {
        notes = ({})
        playedRun = run
        latePresses = 0
        possiblyLatePresses = 0
        player.start()
    }

    function stopPlaying() {
        player.stop()
        for (const note of heldNotes()) {
            note.released = true
            appBridge.virtualNoteOff(note.pitch)
        }
    }

    // The score is laid out, undimmed, and each tile of the bridge's page near the part in sight drawn.
    function scoreDrawn() {
        const layers = Array.from(find(root(), "scorePage").children).filter(item => item.objectName === "scoreTiles"
                                                                                     && item.visible)
        const tiles = layers.length === 1 ? Array.from(layers[0].children).filter(item => item.source !== undefined)
                                          : []
        return !appBridge.scoreLayingOut && !find(root(), "scoreLoading").visible && tiles.length > 0
                && tiles[0].source.toString() === appBridge.scoreSource
                && tiles.every(tile => tile.status === Image.Ready || !tile.near)
    }

    // A picture of the drawn score and its cursor, taken again should another page go up while it is
    // saved (the section's excerpt, which may come at any time in a run on a busy machine).
    function grabScore(picture, names, next) {
        const shown = appBridge.scoreSource
        grab(picture, names, next, () => appBridge.scoreSource === shown && appBridge.cursorVisible && scoreDrawn(),
             () => grabScore(picture, names, next))
    }

    function sortedPitches(list) {
        return Array.from(list).map(Number).sort((a, b) => a - b).join(",")
    }

    // The lit keys are exactly those of the notes whose written span covers the position.
    function keysFollowTheHeldNotes() {
        const held = sortedPitches(appBridge.playbackKeyNotes.map(note => note.pitch))
        return held.length > 0 && sortedPitches(appBridge.activePitches) === held
    }

    // Each step: act once when it begins, then wait until `done` holds.
    readonly property var steps: [
        {
            name: "library",
            begin: () => {},
            done: () => appBridge.courseChoices.length > 0 && find(root(), "library") !== null
                        && find(root(), "library").visible,
            then: next => {
                log(["window", window.x, window.y, window.width, window.height, "screen", Screen.width,
                     Screen.height].join(" "))
                grab("library", ["library", "keyboard", "statusLine"], next)
            }
        },
        {
            name: "open",
            begin: () => appBridge.startLessonLoad(lessonPath),
            done: () => {
                // The lesson screen stands at once, and its page comes laid out for the screen: one
                // continuous page, no pager.
                if (appBridge.scorePageCount > 1)
                    fail("the score's page came before its layout for the screen")
                return appBridge.hasLesson && !appBridge.lessonLoading && !appBridge.scoreLoading
                    && !find(root(), "lessonLoadOverlay").visible && appBridge.scorePageCount === 1
                    && appBridge.scoreTiles.length > 0
            },
            then: next => next()
        },
        {
            name: "listen",
            begin: () => { appBridge.setPracticeSpeed(1.0); appBridge.togglePracticePlayback() },
            done: () => appBridge.transportPosition >= listenUntil && appBridge.cursorVisible,
            then: next => {
                appBridge.togglePracticePlayback()
                grab("score", ["scoreArea", "scoreCursor"], () => {
                    // Scrolled away, the way back to the cursor shows.
                    appBridge.scoreScrolledAway()
                    grab("scrolled", ["scoreArea", "backToCursor"], () => {
                        appBridge.followCursorAgain()
                        next()
                    })
                })
            }
        },
        {
            name: "seek",
            begin: () => {
                appBridge.setPracticeSpeed(slowSpeed)
                appBridge.togglePracticePlayback()
                appBridge.seekPractice(seekTo)
            },
            done: () => {
                if (appBridge.transportPosition > seekTo + seekSettlesWithin)
                    return fail("keys lit " + sortedPitches(appBridge.activePitches) + " where the notes held are "
                                + sortedPitches(appBridge.playbackKeyNotes.map(note => note.pitch)))
                return !appBridge.transportPaused && keysFollowTheHeldNotes()
            },
            then: next => {
                log("keys after the seek " + sortedPitches(appBridge.activePitches))
                next()
            }
        },
        {
            name: "pause",
            begin: () => appBridge.togglePracticePlayback(),
            done: () => appBridge.transportPaused && appBridge.activePitches.length === 0,
            then: next => next()
        },
        {
            name: "end",
            begin: () => {
                appBridge.setPracticeSpeed(1.0)
                appBridge.seekPractice(appBridge.practiceDuration - endRunUp)
                appBridge.togglePracticePlayback()
            },
            done: () => appBridge.transportPaused && appBridge.transportPosition >= appBridge.practiceDuration
                        && appBridge.activePitches.length === 0,
            then: next => next()
        },
        {
            name: "play again",
            begin: () => appBridge.togglePracticePlayback(),
            done: () => !appBridge.transportPaused && appBridge.transportPosition > 0
                        && appBridge.transportPosition < replayedWithin,
            then: next => {
                log("played again from the beginning")
                appBridge.togglePracticePlayback()
                next()
            }
        },
        {
            // The run starts once practice mode has drawn its score, as a learner would see it first.
            name: "practice mode",
            begin: () => {
                appBridge.goToBeginning()
                appBridge.togglePractice()
            },
            done: () => appBridge.practiceMode && scoreDrawn(),
            then: next => next()
        },
        {
            name: "count-in",
            begin: () => appBridge.togglePracticePlayback(),
            done: () => appBridge.practiceCountIn > 0 && find(root(), "roundCountdown").visible,
            then: next => next()
        },
        {
            name: "practice",
            begin: () => startPlaying("lesson"),
            // The score is drawn, and a key held.
            done: () => {
                if (resultShown)
                    return fail("the run ended before its score was drawn while it played")
                return appBridge.practiceActive && appBridge.transportPosition >= practicePictureAt
                       && scoreDrawn() && appBridge.cursorVisible && heldNotes().length > 0
            },
            then: next => grabScore("practice", ["scoreArea", "scoreCursor", "keyboard"], next)
        },
        {
            name: "result",
            begin: () => {},
            done: () => resultShown,
            then: next => {
                stopPlaying()
                grab("results", ["resultPanel", "resultFigures", "resultStars"], next)
            }
        },
        {
            name: "assessment",
            begin: () => {
                log("assessment score " + appBridge.resultScore + " accuracy " + appBridge.resultAccuracy
                    + " summary " + appBridge.resultSummary)
                log("live most unexplained mistakes " + mostUnexplainedMistakes + " lowest on-time accuracy "
                    + lowestOnTimeAccuracy + " late presses " + latePresses + " possibly late " + possiblyLatePresses)
            },
            done: () => true,
            then: next => next()
        },
        {
            name: "whole-lesson section",
            begin: () => {
                find(root(), "resultPanel").close()
                // The list's entry after the full lesson: the lesson's one section.
                find(root(), "sectionChoice").activated(1)
            },
            done: () => appBridge.practiceSelectionRegions.length > 0 && find(root(), "practiceSelection").count > 0,
            then: next => {
                log(["whole section box", find(root(), "sectionChoice").displayText, "outlines",
                     find(root(), "practiceSelection").count, "full lesson", appBridge.fullPlaythroughSelected]
                    .join(" "))
                grab("section", ["sectionChoice", "scoreArea"], next)
            }
        },
        {
            name: "whole-lesson round",
            begin: () => appBridge.togglePracticePlayback(),
            done: () => appBridge.practiceActive && appBridge.practiceCountIn === 0
                        && appBridge.transportPosition > 0,
            then: next => {
                log("whole section running " + find(root(), "roundState").text + " full lesson "
                    + appBridge.fullPlaythroughSelected)
                appBridge.seekPractice(appBridge.practiceDuration - roundRunUp)
                next()
            }
        },
        {
            name: "whole-lesson countdown",
            begin: () => {},
            done: () => appBridge.practiceCountdown > 0 && find(root(), "roundCountdown").visible,
            then: next => {
                log("whole section countdown " + find(root(), "roundResult").text)
                appBridge.togglePracticePlayback()
                next()
            }
        },
        {
            name: "whole-lesson question",
            begin: () => {},
            done: () => appBridge.practiceCoachPromptVisible,
            then: next => {
                appBridge.respondToPracticeAnalysis(false)
                next()
            }
        },
        {
            name: "stopped in the count-in",
            begin: () => appBridge.togglePracticePlayback(),
            done: () => appBridge.practiceCountIn > 0,
            then: next => {
                appBridge.togglePracticePlayback()
                log("stopped at once " + appBridge.status + " | question " + appBridge.practiceCoachPromptVisible)
                next()
            }
        },
        // A completed round's result outlives the next round, stopped with nothing played.
        {
            name: "completed round",
            begin: () => {
                appBridge.setPracticeSpeed(1.0)
                appBridge.togglePracticePlayback()
                startPlaying("round")
            },
            done: () => appBridge.practiceCountdown > 0 && find(root(), "roundCountdown").visible,
            then: next => {
                stopPlaying()
                log("completed round " + find(root(), "roundResult").text)
                next()
            }
        },
        {
            name: "next round unplayed",
            begin: () => {},
            done: () => appBridge.practiceActive && appBridge.practiceRound === 2 && appBridge.practiceCountdown === 0
                        && appBridge.practicePosition >= unplayedStopAfter,
            then: next => {
                appBridge.togglePracticePlayback()
                next()
            }
        },
        {
            name: "question after the unplayed round",
            begin: () => {},
            done: () => appBridge.practiceCoachPromptVisible && find(root(), "coachPrompt").opened,
            then: next => {
                const round = appBridge.pendingPracticeAssessment
                log(["question after the unplayed round score", round.score, "accuracy", round.accuracy,
                     "matched", round.matched, "missed", round.missed].join(" "))
                grab("question", ["coachPrompt", "roundNotes"], () => {
                    appBridge.respondToPracticeAnalysis(false)
                    next()
                })
            }
        },
        {
            name: "second lesson",
            begin: () => {
                find(root(), "resultPanel").close()
                firstTitle = appBridge.lessonTitle
                appBridge.startLessonLoad(sectionLessonPath)
            },
            done: () => appBridge.hasLesson && appBridge.lessonTitle !== firstTitle && !appBridge.lessonLoading
                        && !appBridge.scoreLoading && !find(root(), "resultPanel").visible,
            then: next => next()
        },
        {
            // Before anything plays, the cursor of a lesson opened after the first stands where the
            // read-out does: the picture fails without it.
            name: "second lesson cursor",
            begin: () => {},
            done: () => !find(root(), "lessonLoadOverlay").visible && !appBridge.scoreLoading,
            then: next => {
                log("second lesson cursor read-out " + find(root(), "positionText").text)
                grab("second-lesson", ["scoreArea", "scoreCursor"], next)
            }
        },
        {
            name: "range to tap",
            begin: () => {
                if (!appBridge.practiceMode)
                    appBridge.togglePractice()
                appBridge.selectPracticeSection(0)
            },
            done: () => appBridge.practiceSelectionRegions.length >= tappedRangeEnd && !appBridge.scoreLoading,
            then: next => next()
        },
        {
            // Two taps on the score, in the middle of the range's measures, pick them; the cursor moves
            // to the range's start, where the read-out stands at 0:00.
            name: "tapped range",
            begin: () => {
                const regions = appBridge.practiceSelectionRegions
                for (const measure of [tappedRangeStart, tappedRangeEnd]) {
                    const region = regions[measure - 1]
                    appBridge.selectPracticeScorePoint(region.x + region.width / 2, region.y + region.height / 2)
                }
            },
            done: () => appBridge.status.startsWith("Selected measures") && !appBridge.scoreLoading
                        && find(root(), "practiceSelection").count === tappedRangeEnd - tappedRangeStart + 1,
            then: next => {
                log("tapped range " + appBridge.status + " read-out " + find(root(), "positionText").text)
                grab("range", ["scoreArea", "scoreCursor", "practiceSelectionRegion"], next)
            }
        },
        {
            name: "unplayed round",
            begin: () => {
                if (!appBridge.practiceMode)
                    appBridge.togglePractice()
                appBridge.selectPracticeSection(0)
                log("selection " + appBridge.practiceSelectionLabel)
                appBridge.setPracticeSpeed(unplayedRoundSpeed)
                appBridge.togglePracticePlayback()
            },
            done: () => appBridge.practiceCountdown > 0 && find(root(), "roundCountdown").visible,
            then: next => {
                log("countdown " + find(root(), "roundResult").text)
                log("countdown measure " + appBridge.livePracticeMeasure)
                grab("countdown", ["roundCountdown"], next)
            }
        },
        {
            name: "stop without the coach",
            begin: () => appBridge.togglePracticePlayback(),
            done: () => appBridge.practiceCoachPromptVisible,
            then: next => {
                log("unplayed missed " + appBridge.pendingPracticeAssessment.missed)
                appBridge.respondToPracticeAnalysis(false)
                log("header " + find(root(), "practiceToday").text)
                next()
            }
        }
    ]

    Connections {
        target: appBridge
        function onPracticeResultReady() { driver.resultShown = true }
    }

    function advance() {
        stepIndex += 1
        stepFinished = false
        grabbing = false
        if (stepIndex >= steps.length) {
            log("passed")
            poll.stop()
            Qt.quit()
            return
        }
        stepStarted = Date.now()
        log("step " + steps[stepIndex].name)
        steps[stepIndex].begin()
    }

    function pollStep() {
        if (stepFinished)
            return advance()
        if (grabbing)
            return
        const step = steps[stepIndex]
        if (step.done()) {
            grabbing = true
            step.then(() => { stepFinished = true })
        } else if (Date.now() - stepStarted > stepTimeoutMs) {
            fail("the view did not get there in time")
        }
    }

    Timer {
        id: poll
        interval: driver.pollIntervalMs
        repeat: true
        running: false
        // Every failure of a step, a script error included, ends the run with its reason.
        onTriggered: {
            try {
                driver.pollStep()
            } catch (error) {
                driver.fail(error)
            }
        }
    }

    Timer {
        id: player
        interval: driver.pollIntervalMs
        repeat: true
        running: false
        onTriggered: {
            try {
                driver.playAlong()
            } catch (error) {
                driver.fail(error)
            }
        }
    }

    Component.onCompleted: {
        stepIndex = -1
        stepFinished = true
        poll.start()
    }
}
