import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The engraved page: its tiles placed by the page's view box and scaled to the area's width, the
// cursor line through the current system, the sounding notes, the practised measures, the problem
// measures of a stopped round while the coaching question is asked, the page buttons, and the states
// while the score is laid out or could not be. A tap on the page picks practised measures or moves
// the transport there.
Item {
    id: area
    objectName: "scoreArea"

    // The height the score is laid out to be read in (see score::ReadingZoom): the area's own, or the
    // room the screen keeps for the score, which a short page does not take whole.
    property real readingHeight: flick.height
    // The score is laid out again only once the area has kept its size this long.
    readonly property int resizeSettleMs: 150
    // The page drawn and the view box it was engraved in, which places all that is drawn on it.
    readonly property var viewBox: shownTiles.viewBox
    // Page units to pixels: the page fills the area's width.
    readonly property real scale: viewBox[2] > 0 ? page.width / viewBox[2] : 1
    // The circle on a sounding note.
    readonly property real markSize: Math.max(10, 110 * scale)
    // Room left above and below the cursor's system when the score scrolls to it, for the circles on
    // its highest and lowest notes.
    readonly property real scrollMargin: Math.max(24, markSize / 2 + 4)
    property alias contentY: flick.contentY
    // The height that shows the whole page drawn, with the room below its last system and the page
    // buttons.
    readonly property real neededHeight: page.height + scrollMargin + (pager.visible ? pager.height : 0)

    function pageY(y) { return (y - viewBox[1]) * scale }
    function pageX(x) { return (x - viewBox[0]) * scale }

    // The line the cursor goes to next, drawn over the played part of its line while playing (see the
    // bridge's comingLine), and the page point under a point of the page drawn, which is the coming
    // line's where that is drawn over it.
    readonly property var comingLine: appBridge.comingLine
    readonly property bool comingLineShown: comingLine.right !== undefined && appBridge.transportActive
                                           && !appBridge.transportPaused && !pageComing
    // The last line drawn over the played part stays in its place while hidden, so that the tiles
    // around it stay decoded rather than those at the page's top. The bridge tells of it with every
    // move of the cursor: it is taken only when it changed, or every tile would be placed anew.
    property var drawnComingLine: ({ left: 0, right: 0, top: 0, bottom: 0, sourceTop: 0, sourceBottom: 0, shift: 0,
                                     thenLeft: 0, thenShift: 0, thenSourceTop: 0, thenSourceBottom: 0 })
    onComingLineChanged: {
        if (comingLine.right === undefined)
            return
        for (const key in drawnComingLine) {
            if (comingLine[key] !== drawnComingLine[key]) {
                drawnComingLine = comingLine
                return
            }
        }
    }
    function scorePoint(x, y) {
        if (!comingLineShown || !coming.tilesDrawn)
            return { x: x, y: y }
        const point = appBridge.comingLinePoint(x, y)
        return { x: point.x, y: point.y }
    }

    // A page the bridge put up is decoded out of sight while the page drawn stays (dimmed while the
    // score is laid out anew), so that the score never goes blank: it is drawn once all its tiles are.
    // Until then the cursor and the marks, placed on the coming page, are not shown on the old one.
    property bool showsFirstLayer: true
    readonly property var shownTiles: showsFirstLayer ? firstTiles : secondTiles
    readonly property var comingTiles: showsFirstLayer ? secondTiles : firstTiles
    property bool pageComing: false
    property bool dimmed: false

    function takePage() {
        // With no page drawn there is none to keep: the new one goes up at once.
        const drawnFirst = shownTiles.tiles.length === 0
        const layer = drawnFirst ? shownTiles : comingTiles
        if (drawnFirst)
            comingTiles.tiles = []
        layer.sourceWidth = Math.max(1, page.width)
        layer.viewBox = [appBridge.scoreViewX, appBridge.scoreViewY, appBridge.scoreViewWidth,
                         appBridge.scoreViewHeight]
        // A copy: the bridge's list itself would read as the next page's once that comes, so a layer
        // kept for the page drawn would hold the next page's tiles under the old view box.
        layer.tiles = Array.from(appBridge.scoreTiles)
        pageComing = !drawnFirst
        drawComingPage()
    }

    function drawComingPage() {
        if (!pageComing || !comingTiles.drawn())
            return
        const old = shownTiles
        // The swap decodes tiles of the page going up as the view follows it, and each decoded tile
        // asks for the coming page again: with the page still coming, that asks for a second swap
        // from inside this one, which empties both layers.
        pageComing = false
        showsFirstLayer = !showsFirstLayer
        old.tiles = []
        updateDimming()
        followCursor()
        settleLayout()
    }

    function tileSettled() {
        drawComingPage()
        settleLayout()
    }

    // Laid out anew: the old page stays, dimmed, until the new layout's page is drawn.
    function updateDimming() { dimmed = appBridge.scoreLayingOut || (dimmed && pageComing) }

    Component.onCompleted: takePage()

    // Keeps the cursor's line and the next in sight, as the bridge's reading view places them, while
    // the view follows the cursor: the learner scrolling the score stops that until they go back to the
    // cursor or playback jumps. A cursor placed while the transport stands leaves the measures outlined
    // for the learner in sight.
    function followCursor() {
        if (!appBridge.cursorVisible)
            return
        measureCursorSystem()
        const playing = appBridge.transportActive && !appBridge.transportPaused
        if (!playing && outlinedMeasures().length > 0) {
            showOutlinedMeasures()
            return
        }
        if (appBridge.scoreFollowsCursor)
            scrollTo(pageY(appBridge.scoreViewTop), appBridge.scoreViewTurnsInPlace)
    }

    // The learner's own scrolling: by a share of the view, or by a line of text.
    readonly property real keyScrollStep: 60
    function scrollBy(pixels) {
        appBridge.scoreScrolledAway()
        scroll.stop()
        const limit = Math.max(0, flick.contentHeight - flick.height)
        flick.contentY = Math.max(0, Math.min(limit, flick.contentY + pixels))
    }
    function scrollByKey(key) {
        switch (key) {
        case Qt.Key_PageDown: scrollBy(flick.height * 0.9); return true
        case Qt.Key_PageUp: scrollBy(-flick.height * 0.9); return true
        case Qt.Key_Down: scrollBy(keyScrollStep); return true
        case Qt.Key_Up: scrollBy(-keyScrollStep); return true
        }
        return false
    }

    // The height that shows the tallest system the cursor has stood in since the lesson opened, with the
    // room for the circles on its notes: the lesson screen gives the score that much where it can.
    property real tallestSystemHeight: 0
    function measureCursorSystem() {
        if (!appBridge.cursorVisible)
            return
        const needed = (appBridge.cursorSystemReachBottom - appBridge.cursorSystemReachTop) * scale
                       + 2 * scrollMargin
        if (needed > tallestSystemHeight)
            tallestSystemHeight = needed
    }

    // The measures outlined for the learner: those the coaching question names while it asks, else
    // those chosen for practice between rounds.
    function outlinedMeasures() {
        if (appBridge.pendingPracticeRegions.length > 0)
            return appBridge.pendingPracticeRegions
        return appBridge.practiceActive ? [] : appBridge.practiceSelectionRegions
    }

    // The height at the area's foot that the coaching question stands over while it asks.
    property real coveredBelow: 0
    onCoveredBelowChanged: showOutlinedMeasures()

    // Shows the outlined measures above the coaching question: all of them in the middle of the room it
    // leaves where they fit, else the first in the score's order, from its top when it is taller.
    function showOutlinedMeasures() {
        const regions = outlinedMeasures()
        if (regions.length === 0)
            return
        let first = regions[0]
        let top = Infinity
        let bottom = -Infinity
        for (const region of regions) {
            if (region.y < first.y || (region.y === first.y && region.x < first.x))
                first = region
            top = Math.min(top, pageY(region.y))
            bottom = Math.max(bottom, pageY(region.y + region.height))
        }
        const room = Math.max(0, flick.height - coveredBelow)
        if (bottom - top > room) {
            top = pageY(first.y)
            bottom = Math.max(top, pageY(first.y + first.height))
        }
        scrollTo(Math.min(top, (top + bottom - room) / 2))
    }

    // A scroll under way to the same place goes on: started again on every frame, it would hardly move.
    // A system taller than the area is never whole in sight: once there, the score stands. A line that
    // already stood where the view brings it is shown there at once.
    function scrollTo(top, atOnce) {
        const limit = Math.max(0, flick.contentHeight - flick.height)
        const target = Math.max(0, Math.min(limit, top))
        if ((scroll.running && scroll.to === target) || (!scroll.running && flick.contentY === target))
            return
        if (atOnce) {
            scroll.stop()
            flick.contentY = target
            return
        }
        scroll.to = target
        scroll.restart()
    }

    // A lesson opens with a layout made before the area's size was known; its layout at the area's
    // own size is awaited, and `laidOut` says when it shows: its tiles drawn (a tile's image is
    // decoded after its source is set), or the reason the score cannot be shown.
    property bool awaitingLayout: false
    signal laidOut()

    function pageShown() { return !pageComing && shownTiles.tiles.length > 0 && shownTiles.drawn() }

    function settleLayout() {
        if (awaitingLayout && !relayout.running && !appBridge.scoreLoading
                && (pageShown() || appBridge.scoreError.length > 0)) {
            awaitingLayout = false
            laidOut()
        }
    }

    // The layout follows the area's size once it has settled (a drag resizes many times).
    Timer {
        id: relayout
        interval: area.resizeSettleMs
        onTriggered: {
            appBridge.resizeScore(flick.width, area.readingHeight)
            // A width the layout keeps draws its tiles again at the new size.
            if (!appBridge.scoreLayingOut && !area.pageComing
                    && Math.round(area.shownTiles.sourceWidth) !== Math.round(page.width))
                area.takePage()
            area.settleLayout()
        }
    }
    // With no lesson open, the size is told at once: a lesson asked for at the next moment opens
    // laid out at it.
    function sizeChanged() {
        if (appBridge.hasLesson)
            relayout.restart()
        else
            appBridge.resizeScore(flick.width, area.readingHeight)
    }
    onWidthChanged: sizeChanged()
    onHeightChanged: sizeChanged()
    onReadingHeightChanged: sizeChanged()
    Connections {
        target: appBridge
        function onLessonChanged() {
            area.tallestSystemHeight = 0
            area.awaitingLayout = appBridge.hasLesson
            relayout.restart()
        }
        function onScoreChanged() { area.takePage() }
        function onScoreStateChanged() {
            area.updateDimming()
            area.settleLayout()
        }
        function onPracticeCoachPromptChanged() { area.showOutlinedMeasures() }
        function onPracticeSelectionChanged() { area.showOutlinedMeasures() }
    }

    Flickable {
        id: flick
        anchors { fill: parent; bottomMargin: pager.visible ? pager.height : 0 }
        contentWidth: width
        // Below the page, room for the circles on the low notes of its last system.
        contentHeight: Math.max(height, page.height + area.scrollMargin)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // A drag, a swipe, the wheel or the scroll bar: the learner reads elsewhere.
        onMovementStarted: appBridge.scoreScrolledAway()
        ScrollBar.vertical: ScrollBar {
            onPressedChanged: if (pressed) appBridge.scoreScrolledAway()
        }

        NumberAnimation on contentY {
            id: scroll
            objectName: "scoreScroll"
            running: false
            duration: 250
            easing.type: Easing.InOutQuad
        }

        Item {
            id: page
            objectName: "scorePage"
            width: flick.width
            height: area.viewBox[3] * area.scale
            visible: appBridge.scoreError.length === 0

            PageTiles {
                id: firstTiles
                width: page.width
                height: page.height
                shownTop: flick.contentY
                shownHeight: flick.height
                visible: area.showsFirstLayer
                onTileSettled: area.tileSettled()
            }
            PageTiles {
                id: secondTiles
                width: page.width
                height: page.height
                shownTop: flick.contentY
                shownHeight: flick.height
                visible: !area.showsFirstLayer
                onTileSettled: area.tileSettled()
            }

            // A tap picks the practised measures in practice mode between rounds, and moves the transport
            // otherwise (within the practised range during a round).
            TapHandler {
                objectName: "scoreTap"
                enabled: appBridge.hasLesson && !appBridge.practiceAnalyzing && !area.pageComing
                onTapped: eventPoint => {
                    const point = area.scorePoint(eventPoint.position.x / area.scale + area.viewBox[0],
                                                  eventPoint.position.y / area.scale + area.viewBox[1])
                    if (appBridge.practiceMode && !appBridge.practiceActive)
                        appBridge.selectPracticeScorePoint(point.x, point.y)
                    else
                        appBridge.seekScorePoint(point.x, point.y)
                }
            }

            // Marks stand on a page put up: before the first, its placeholder view box would scale them
            // to the area's width (a sounding note's circle tens of thousands of pixels wide).
            Item {
                objectName: "scoreMarks"
                anchors.fill: parent
                visible: !area.pageComing && area.shownTiles.tiles.length > 0

                // The measures chosen for practice on the whole score (a round shows only those measures).
                Repeater {
                    objectName: "practiceSelection"
                    model: appBridge.practiceActive ? [] : appBridge.practiceSelectionRegions
                    Rectangle {
                        required property var modelData
                        objectName: "practiceSelectionRegion"
                        x: area.pageX(modelData.x)
                        y: area.pageY(modelData.y)
                        width: modelData.width * area.scale
                        height: modelData.height * area.scale
                        radius: 4
                        color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12)
                        border.color: Theme.accent
                    }
                }

                // The measures the stopped round went wrong in, while the coaching question is asked.
                Repeater {
                    objectName: "pendingProblemMeasures"
                    model: appBridge.pendingPracticeRegions
                    Rectangle {
                        required property var modelData
                        objectName: "pendingProblemRegion"
                        x: area.pageX(modelData.x)
                        y: area.pageY(modelData.y)
                        width: modelData.width * area.scale
                        height: modelData.height * area.scale
                        radius: 4
                        color: Qt.rgba(Theme.warning.r, Theme.warning.g, Theme.warning.b, 0.12)
                        border.color: Theme.warning
                        border.width: 2
                    }
                }

                FeedbackHighlights {
                    anchors.fill: parent
                    viewBox: area.viewBox
                }

                // The notes sounding now: none while the transport stands still, or while a round counts in
                // at its section's start (where the notes before it end).
                Repeater {
                    objectName: "scoreHighlights"
                    model: appBridge.transportActive && !appBridge.transportPaused && appBridge.practiceCountIn === 0
                           ? appBridge.scoreHighlights : []
                    Rectangle {
                        required property var modelData
                        readonly property real size: area.markSize
                        x: area.pageX(modelData.x) - size / 2
                        y: area.pageY(modelData.y) - size / 2
                        width: size
                        height: size
                        radius: size / 2
                        color: Qt.rgba(Theme.keyLit.r, Theme.keyLit.g, Theme.keyLit.b, 0.45)
                    }
                }

                Rectangle {
                    objectName: "scoreCursor"
                    visible: appBridge.cursorVisible
                    x: area.pageX(appBridge.cursorX) - width / 2
                    y: area.pageY(appBridge.cursorSystemTop)
                    width: 3
                    height: Math.max(20, (appBridge.cursorSystemBottom - appBridge.cursorSystemTop) * area.scale)
                    // Opaque, in the colour it had at 0.8 over the page: the software renderer blends a
                    // translucent line across the system's height on the processor's worker threads, and
                    // waking them on every frame cost more than the drawing.
                    color: Qt.tint(Theme.surface, Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.8))
                }
            }

            // Over the played part of the cursor's line, the line it goes to next: from where the cursor
            // enters it, on a plain ground, with a rule where the played part ends.
            Item {
                id: coming
                objectName: "comingLine"
                readonly property var line: area.drawnComingLine
                // Its tiles are decoded once it is first drawn over the line.
                property bool drawnOnce: false
                // The tiles decode apart from the frame: until they are in, the plain ground would blank
                // the played part, so the line shows only with its tiles.
                property bool tilesDrawn: false
                function settle() { tilesDrawn = lineTiles.drawn() && thenTiles.drawn() }
                visible: area.comingLineShown
                opacity: tilesDrawn ? 1 : 0
                onVisibleChanged: if (visible) drawnOnce = true
                onDrawnOnceChanged: settle()
                onLineChanged: settle()
                x: area.pageX(line.left)
                y: area.pageY(line.top)
                width: (line.right - line.left) * area.scale
                height: (line.bottom - line.top) * area.scale
                clip: true

                Rectangle {
                    anchors.fill: parent
                    color: Theme.surface
                }
                ComingStretch {
                    id: lineTiles
                    objectName: "comingLineTiles"
                    onSettled: coming.settle()
                    width: (coming.line.thenLeft - coming.line.left) * area.scale
                    drawnLeft: coming.line.left
                    shift: coming.line.shift
                    sourceTop: coming.line.sourceTop
                    sourceBottom: coming.line.sourceBottom
                }
                // The line after it, where the coming line ends in the stretch.
                ComingStretch {
                    id: thenTiles
                    objectName: "comingThenTiles"
                    onSettled: coming.settle()
                    x: (coming.line.thenLeft - coming.line.left) * area.scale
                    width: (coming.line.right - coming.line.thenLeft) * area.scale
                    visible: width > 0
                    drawnLeft: coming.line.thenLeft
                    shift: coming.line.thenShift
                    sourceTop: coming.line.thenSourceTop
                    sourceBottom: coming.line.thenSourceBottom
                }
                Rectangle {
                    anchors { top: parent.top; bottom: parent.bottom; right: parent.right }
                    width: 3
                    color: Theme.border
                }
            }
        }
    }

    RowLayout {
        id: pager
        objectName: "scorePager"
        visible: appBridge.scorePageCount > 1
        anchors { bottom: parent.bottom; horizontalCenter: parent.horizontalCenter }
        spacing: Theme.spacing

        Button {
            text: "Previous page"
            implicitHeight: Theme.control
            enabled: appBridge.scorePage > 1 && !appBridge.scoreLoading
            onClicked: appBridge.browseScorePage(-1)
        }
        Label {
            text: "Page " + appBridge.scorePage + " of " + appBridge.scorePageCount
            color: Theme.mutedText
        }
        Button {
            text: "Next page"
            implicitHeight: Theme.control
            enabled: appBridge.scorePage < appBridge.scorePageCount && !appBridge.scoreLoading
            onClicked: appBridge.browseScorePage(1)
        }
    }

    // Laid out anew for a new size: the old page stays, dimmed. The cursor's placement, which may ask
    // the engraving host, and the section's excerpt on its way leave it live.
    Rectangle {
        objectName: "scoreLoading"
        anchors.fill: parent
        visible: area.dimmed && !appBridge.lessonLoading
        color: Qt.rgba(1, 1, 1, 0.6)
        BusyIndicator {
            anchors.centerIn: parent
            running: parent.visible
        }
    }

    ColumnLayout {
        objectName: "scoreError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.margin, 520)
        visible: appBridge.scoreError.length > 0
        spacing: 8
        Label {
            text: "The score cannot be shown"
            color: Theme.error
            font.pixelSize: 16
            font.bold: true
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: appBridge.scoreError
            color: Theme.mutedText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
    }

    // A stretch of the coming line's drawing: the page's tiles from `sourceTop` to `sourceBottom`,
    // shifted so that the page at `drawnLeft` + `shift` stands at the stretch's left. Where the stretch
    // is taller than its line, the plain ground below it shows, not the top of the line after.
    component ComingStretch: Item {
        id: stretch
        property real drawnLeft: 0
        property real shift: 0
        property real sourceTop: 0
        property real sourceBottom: 0
        height: Math.min(parent.height, Math.max(0, (sourceBottom - sourceTop) * area.scale))
        clip: true
        // A tile of it was decoded, or found broken.
        signal settled()
        function drawn() { return stretchTiles.drawn() }
        PageTiles {
            id: stretchTiles
            onTileSettled: stretch.settled()
            width: page.width
            height: page.height
            x: (area.viewBox[0] - stretch.drawnLeft - stretch.shift) * area.scale
            y: (area.viewBox[1] - stretch.sourceTop) * area.scale
            tiles: coming.drawnOnce && stretch.visible ? area.shownTiles.tiles : []
            viewBox: area.shownTiles.viewBox
            sourceWidth: area.shownTiles.sourceWidth
            shownTop: -y
            shownHeight: stretch.height
        }
    }
}
