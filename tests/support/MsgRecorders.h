#pragma once

#include "platform/MessageTarget.h"

#include <cstdint>
#include <mutex>
#include <vector>

// Test and measuring support for worker messages: a message seen as its
// Windows-style code and two words, and sinks that record what workers post.

// A message as its code and two words (the done result in the first word).
// The command sequence of a run-commands message shows as 1 when there is
// one; the message itself keeps it.
struct tMsgWords {
    unsigned nMsg = 0;
    std::intptr_t wParam = 0;
    std::intptr_t lParam = 0;
};
tMsgWords MessageWords(const tWorkerPayload& payload);

// True for the messages that end an operation (the done messages and the
// run-commands message).
bool IsDoneMessage(const tWorkerPayload& payload);

// A sink that looks at each message as its code and two words: recorders
// and logs.
class IMessageTarget : public IWorkerMsgSink {
public:
    void PostMsg(tWorkerMsg msg) final
    {
        const tMsgWords w = MessageWords(msg.payload);
        Post(w.nMsg, w.wParam, w.lParam);
    }
    virtual void Post(unsigned nMsg, std::intptr_t wParam, std::intptr_t lParam) = 0;
};

// A sink that keeps every message, in the order posted, for tests and
// tools; any thread.
class CRecordingMsgSink : public IWorkerMsgSink {
public:
    void PostMsg(tWorkerMsg msg) override;
    std::vector<tWorkerMsg> Messages() const;
    // The messages as codes and words.
    std::vector<tMsgWords> Words() const;
    void Clear();

private:
    mutable std::mutex m_Mutex;
    std::vector<tWorkerMsg> m_Messages;
};
