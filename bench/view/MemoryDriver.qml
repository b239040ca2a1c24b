import QtQuick

// Drives the real window through the lessons whose memory the benchmark measures: a small lesson
// opened (as at a fresh start), then a large score shown through at one window width after another
// (every page turned, each scrolled from top to bottom so that all its tiles are drawn), then the
// small lesson opened again in its place. After each stage, once the view has settled, it prints
// "MEMORY <stage>" and holds still a moment, so that the benchmark reads the program's memory there:
// "fresh", "shown" and "replaced". The run ends with "MEMORY passed" (exit 0) or a failure (exit 1).
Item {
    id: driver

    required property var window
    required property string smallLessonPath
    required property string largeScorePath
    // A long score opens with its opening measures, which the whole score then replaces.
    required property bool largeOpensWithItsOpening
    // The window's widths the large score is shown at, one after another.
    required property var widths

    // How long one step may wait for the view before the run fails: a large score takes a while to
    // be engraved at a width.
    readonly property int stepTimeoutMs: 300000
    readonly property int pollIntervalMs: 16
    // A lesson shown is left this long before its memory is read: the program hands back what the
    // last lesson held a second after the new one is presented.
    readonly property int settleMs: 2500
    // The driver holds still this long after printing a stage, while the benchmark reads.
    readonly property int readingMs: 500
    // A new width is laid out once the view has kept it a while (the view waits 150 ms).
    readonly property int resizeSettleMs: 400

    property var steps: []
    property int stepIndex: -1
    property double stepStarted: Date.now()
    property int lessonsOpened: 0
    // The pages put up since the lesson screen showed the lesson opened last.
    property int scoreChangesShown: 0
    property bool lessonScreenShown: false

    Connections {
        target: appBridge
        function onLessonChanged() {
            driver.lessonsOpened += 1
            driver.lessonScreenShown = false
            driver.scoreChangesShown = 0
        }
        function onScoreChanged() {
            if (driver.lessonScreenShown)
                driver.scoreChangesShown += 1
        }
    }

    function log(text) { console.log("MEMORY " + text) }

    function fail(reason) {
        log("failed at " + steps[stepIndex].name + ": " + reason)
        poll.stop()
        Qt.exit(1)
    }

    // The object of that name among an item's children and resources.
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

    function scoreArea() { return find(window.contentItem.parent, "scoreArea") }

    // The lesson screen shows a page of the score whole, with nothing under way.
    function scoreShown() {
        const area = scoreArea()
        return appBridge.hasLesson && !find(window.contentItem.parent, "lessonLoadOverlay").visible
            && !appBridge.lessonLoading && !appBridge.scoreLoading && area !== null && area.pageShown()
    }

    function elapsed() { return Date.now() - stepStarted }

    // A step that waits for `done`, after `begin`.
    function step(name, begin, done) { return { name: name, begin: begin, done: done } }

    // Back to the library, and a lesson opened from there; its score shown. A long score opens with
    // its first measures, which the whole score replaces once it is engraved (`whole`): the score
    // changes once more after the lesson screen has shown.
    function opening(name, path, whole) {
        let opened = 0
        return step(name, () => {
            opened = lessonsOpened
            appBridge.unloadLesson()
            appBridge.startLessonLoad(path)
        }, () => {
            if (appBridge.lessonLoadError.length > 0)
                return fail(appBridge.lessonLoadError)
            if (appBridge.scoreError.length > 0)
                return fail(appBridge.scoreError)
            if (lessonsOpened === opened || !scoreShown())
                return false
            if (!lessonScreenShown) {
                lessonScreenShown = true
                scoreChangesShown = 0
            }
            return !whole || scoreChangesShown > 0
        })
    }

    function pause(name, ms) { return step(name, () => {}, () => elapsed() >= ms) }

    // Prints a stage and holds still while it is read.
    function stage(name) {
        return step(name, () => log(name), () => elapsed() >= readingMs)
    }

    // The page in sight scrolled from its top to its bottom, a screen at a time.
    function scrollingThrough(name) {
        return step(name, () => { scoreArea().contentY = 0 }, () => {
            const area = scoreArea()
            if (!scoreShown())
                return false
            const bottom = Math.max(0, area.neededHeight - area.height)
            if (area.contentY >= bottom)
                return true
            area.contentY = Math.min(bottom, area.contentY + area.height / 2)
            return false
        })
    }

    // The next page turned to; a turn the view refuses while it is busy is asked again.
    function turning(name, page) {
        return step(name, () => {}, () => {
            const area = scoreArea()
            if (appBridge.scorePage === page - 1 && scoreShown())
                appBridge.browseScorePage(1)
            return appBridge.scorePage === page && scoreShown()
        })
    }

    function resizing(name, width) {
        return step(name, () => { window.width = width },
                    () => elapsed() > resizeSettleMs && !appBridge.scoreLayingOut && scoreShown())
    }

    // Every page of the score, from the first, scrolled through; the steps are added as the score's
    // page count is known.
    function throughEveryPage(width) {
        return step("first page at " + width, () => {
            const pages = appBridge.scorePageCount
            log("pages " + pages + " at " + width + " of " + appBridge.lessonTitle + " tiles " + appBridge.scoreTiles.length)
            const added = [scrollingThrough("page 1 at " + width)]
            for (let page = 2; page <= pages; ++page) {
                added.push(turning("turn to page " + page + " at " + width, page))
                added.push(scrollingThrough("page " + page + " at " + width))
            }
            steps.splice(stepIndex + 1, 0, ...added)
        }, () => {
            // A width the layout keeps leaves the page where it was: back to the first.
            if (scoreShown() && appBridge.scorePage > 1)
                appBridge.browseScorePage(-1)
            return appBridge.scorePage === 1 && scoreShown()
        })
    }

    function advance() {
        stepIndex += 1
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
        if (steps[stepIndex].done())
            advance()
        else if (elapsed() > stepTimeoutMs)
            fail("the view did not get there in time")
    }

    Timer {
        id: poll
        interval: driver.pollIntervalMs
        repeat: true
        onTriggered: {
            try {
                driver.pollStep()
            } catch (error) {
                driver.fail(error)
            }
        }
    }

    Component.onCompleted: {
        let road = [opening("small lesson", smallLessonPath, false), pause("small lesson settles", settleMs),
                    stage("fresh"), opening("large score", largeScorePath, largeOpensWithItsOpening)]
        for (const width of widths)
            road.push(resizing("width " + width, width), throughEveryPage(width))
        road.push(stage("shown"), opening("small lesson again", smallLessonPath, false),
                  pause("small lesson settles again", settleMs), stage("replaced"))
        steps = road
        advance()
        poll.start()
    }
}
