/*
 * Turns typed worker messages into a code and two words, tells which of them end an operation, and
 * records posted messages for later inspection. The recorder stores the full messages and converts
 * them only when Words is called, so the payloads stay available through Messages. Its mutex
 * covers posting, reading and clearing.
 */
#include "tests/support/MsgRecorders.h"

#include <type_traits>

tMsgWords MessageWords(const tWorkerPayload& payload)
{
    return std::visit(
        [](const auto& m) -> tMsgWords {
            using T = std::decay_t<decltype(m)>;
            // The type is tested at compile time, so each branch may use fields that only its own
            // message has. The last branch takes every type not named above it, and such a type
            // must have bCancelled and pCommands to compile.
            if constexpr (std::is_same_v<T, tStarsProgressMsg>)
                return {WM_STARS_PROGRESS, m.nLastRow, static_cast<std::intptr_t>(m.nStars)};
            else if constexpr (std::is_same_v<T, tStarsDoneMsg>)
                return {WM_STARS_DONE, m.result, 0};
            else if constexpr (std::is_same_v<T, tMapDoneMsg>)
                return {WM_MAP_DONE, m.result, m.nRefGroup};
            else if constexpr (std::is_same_v<T, tRowsProgressMsg>)
                return {WM_ROWS_PROGRESS, m.nLastRow, m.bStatus ? 1 : 0};
            else if constexpr (std::is_same_v<T, tOpnDoneMsg>)
                return {WM_OPN_DONE, m.result, m.bCompletesQueue ? 1 : 0};
            else if constexpr (std::is_same_v<T, tStepProgressMsg>)
                return {WM_STEP_PROGRESS, static_cast<std::intptr_t>(m.nStep), static_cast<std::intptr_t>(m.nSteps)};
            else if constexpr (std::is_same_v<T, tCalibrateDoneMsg>)
                return {WM_CALIBRATE_DONE, m.result, 0};
            else
                return {WM_RUN_COMMANDS, m.bCancelled ? 1 : 0, m.pCommands ? 1 : 0};
        },
        payload);
}

bool IsDoneMessage(const tWorkerPayload& payload)
{
    // A payload type missing from this list counts as progress, so a new done message has to be
    // added here.
    return std::holds_alternative<tStarsDoneMsg>(payload) || std::holds_alternative<tMapDoneMsg>(payload) ||
           std::holds_alternative<tOpnDoneMsg>(payload) || std::holds_alternative<tCalibrateDoneMsg>(payload) ||
           std::holds_alternative<tRunCommandsMsg>(payload);
}

void CRecordingMsgSink::PostMsg(tWorkerMsg msg)
{
    std::lock_guard lock(m_Mutex);
    m_Messages.push_back(std::move(msg));
}

std::vector<tWorkerMsg> CRecordingMsgSink::Messages() const
{
    std::lock_guard lock(m_Mutex);
    return m_Messages;
}

std::vector<tMsgWords> CRecordingMsgSink::Words() const
{
    // The lock is held through the whole conversion, so the words show one moment of the log.
    // Calling Messages here would lock the same non-recursive mutex twice.
    std::lock_guard lock(m_Mutex);
    std::vector<tMsgWords> words;
    words.reserve(m_Messages.size());
    for (const tWorkerMsg& m : m_Messages)
        words.push_back(MessageWords(m.payload));
    return words;
}

void CRecordingMsgSink::Clear()
{
    std::lock_guard lock(m_Mutex);
    m_Messages.clear();
}
