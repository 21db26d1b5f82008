/*
 * Checks how the messages of worker threads are put into words, delivered and collected. A typed
 * payload is reduced to a code and two words, and a router passes it to the handler registered
 * under its target id. Ids are drawn from one shared source, also by several threads at once.
 */
#include "platform/MessageTarget.h"
#include "tests/support/MsgRecorders.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

// Each typed message reads as the code and words the views' handlers and
// logs know; the done messages are the ones that end an operation.
TEST(WorkerMessages, CodesAndWords)
{
    struct tCase {
        tWorkerPayload payload;
        unsigned nMsg;
        std::intptr_t wParam, lParam;
        bool bDone;
    };
    // The rows include the values a conversion could spoil: 5000000000 does not fit into 32 bits,
    // -1 must keep its sign, and flags must become exactly 1 or 0.
    const std::vector<tCase> cases = {
        {tStarsProgressMsg{479, 5000000000LL}, WM_STARS_PROGRESS, 479, static_cast<std::intptr_t>(5000000000LL), false},
        {tStarsDoneMsg{OpnCancelled}, WM_STARS_DONE, 1, 0, true},
        {tMapDoneMsg{OpnOk, 4}, WM_MAP_DONE, 0, 4, true},
        {tMapDoneMsg{OpnFailed, -1}, WM_MAP_DONE, 2, -1, true},
        {tRowsProgressMsg{-1, true}, WM_ROWS_PROGRESS, -1, 1, false},
        {tRowsProgressMsg{99, false}, WM_ROWS_PROGRESS, 99, 0, false},
        {tOpnDoneMsg{OpnOk, false}, WM_OPN_DONE, 0, 0, true},
        {tOpnDoneMsg{OpnFailed, true}, WM_OPN_DONE, 2, 1, true},
        {tStepProgressMsg{7, 30}, WM_STEP_PROGRESS, 7, 30, false},
        {tCalibrateDoneMsg{OpnOk}, WM_CALIBRATE_DONE, 0, 0, true},
        {tRunCommandsMsg{true, nullptr}, WM_RUN_COMMANDS, 1, 0, true},
    };
    for (const tCase& c : cases) {
        const tMsgWords w = MessageWords(c.payload);
        EXPECT_EQ(w.nMsg, c.nMsg);
        EXPECT_EQ(w.wParam, c.wParam) << c.nMsg;
        EXPECT_EQ(w.lParam, c.lParam) << c.nMsg;
        EXPECT_EQ(IsDoneMessage(c.payload), c.bDone) << c.nMsg;
    }
}

namespace {

class CViewHandler : public IWorkerMsgHandler {
public:
    void OnWorkerMessage(const tWorkerPayload& payload) override { m_Codes.push_back(MessageWords(payload).nMsg); }
    std::vector<unsigned> m_Codes;
};

}  // namespace

// Messages go to the view they are addressed to; one for a view that has
// closed since the worker started is dropped, and its id is never handed
// out again.
TEST(WorkerMessages, RouterDropsMessagesForViewsThatHaveGone)
{
    const tTargetId nFirst = NewTargetId();
    const tTargetId nSecond = NewTargetId();
    EXPECT_NE(nFirst, nSecond);
    EXPECT_NE(nFirst, kNoTarget);
    // The handlers are declared before the router and so outlive it, since they are registered by
    // reference.
    CViewHandler first, second;
    CWorkerMsgRouter router;
    router.Add(nFirst, first);
    router.Add(nSecond, second);
    EXPECT_TRUE(router.Deliver({nFirst, tStepProgressMsg{1, 30}}));
    EXPECT_TRUE(router.Deliver({nSecond, tOpnDoneMsg{}}));
    router.Remove(nFirst);
    // A refused message is reported by the return value only; the list of the first view must
    // still hold just its earlier message. kNoTarget was not registered, so it is refused in the
    // same way.
    EXPECT_FALSE(router.Deliver({nFirst, tStarsDoneMsg{}}));
    EXPECT_FALSE(router.Deliver({kNoTarget, tStarsDoneMsg{}}));
    EXPECT_EQ(first.m_Codes, std::vector<unsigned>{WM_STEP_PROGRESS});
    EXPECT_EQ(second.m_Codes, std::vector<unsigned>{WM_OPN_DONE});
}

TEST(WorkerMessagesThreads, RecordingSinkKeepsEveryMessageAndIdsStayUnique)
{
    CRecordingMsgSink sink;
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread appends only to its own inner list, so this
    // needs no lock. The sink and the id source are shared by all threads and are what is being
    // tested.
    std::vector<std::vector<tTargetId>> ids(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                ids[static_cast<size_t>(t)].push_back(NewTargetId());
                sink.PostMsg({static_cast<tTargetId>(t + 1), tRowsProgressMsg{i, true}});
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(sink.Messages().size(), 1600u);
    std::set<tTargetId> all;
    for (const auto& v : ids)
        all.insert(v.begin(), v.end());
    // A set drops duplicates, so 8 threads with 200 ids each give 1600 entries only if no id was
    // handed out twice.
    EXPECT_EQ(all.size(), 1600u);
}
