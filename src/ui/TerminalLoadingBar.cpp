/*
 * Draws the active loading screen as one line on a terminal and turns typed keys into presses on
 * its network-problem panel. Install picks the output and adds a frame pump, which first passes
 * typed lines to HandleInput and then calls Update. Update composes the line from the screen's
 * state and hands it to the writer when the text differs from m_shown. An empty m_shown means that
 * there is no line left to replace or remove, and Clear and the end of a loading rely on that.
 */
#include "ui/TerminalLoadingBar.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "boot/StringFormat.h"
#include "boot/TextUtil.h"
#include "engine/Button.h"
#include "engine/Engine.h"
#include "engine/Log.h"

namespace kestrel {

namespace {

constexpr int BAR_CELLS = 24;

// Terminal columns taken by a character: two for the East Asian and emoji ranges listed here, one
// for the rest. Combining marks count as one too.
int CellWidth(char32_t c) {
    const bool bWide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                       (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                       (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
    return bWide ? 2 : 1;
}

// Appends text without control characters (no escape sequence from a layout or a server
// reaches the terminal), stopping before the width is exceeded.
void AppendClipped(std::string& out, int& used, const std::string& text, int limit) {
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the UTF-8 sequence: 0xE4 >> 4 is 0xE, so three bytes.
        // A stray continuation byte falls through to length 1 and is then rejected, because it is
        // not below 0x80.
        size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
        // A sequence cut off at the end of the text is dropped, so the loop below cannot read past
        // the end.
        if (i + len > text.size()) break;
        // The mask keeps the lead byte's payload bits: 0x7F >> 3 is 0x0F for a three-byte
        // sequence.
        char32_t cp = len == 1 ? b : (b & (0x7F >> len));
        bool bValid = len == 1 ? b < 0x80 : true;
        for (size_t k = 1; k < len && bValid; ++k) {
            const auto cb = static_cast<unsigned char>(text[i + k]);
            if ((cb & 0xC0) != 0x80) bValid = false;
            cp = (cp << 6) | (cb & 0x3F);
        }
        // Skips one byte, not len, so that a good character right after a broken lead byte is
        // still found.
        if (!bValid) {
            ++i;
            continue;
        }
        if (cp == '\t' || cp == '\n' || cp == '\r') cp = ' ';
        // U+0080 to U+009F are valid two-byte sequences, yet a terminal may act on them: U+009B
        // can open an escape sequence just as ESC [ does.
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) {
            i += len;
            continue;
        }
        const int w = CellWidth(cp);
        // A wide character is not split: with limit 79 and used 78 it does not fit, so the text
        // ends one column short.
        if (used + w > limit) return;
        used += w;
        // A tab or line break was mapped to a space above, so the space is written in place of the
        // original byte.
        if (cp == ' ' && text[i] != ' ')
            out += ' ';
        else
            out.append(text, i, len);
        i += len;
    }
}

int TerminalColumns(int fd) {
    // Falls back to 80 columns when the size cannot be read or is reported as zero.
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

}  // namespace

TerminalLoadingBar::TerminalLoadingBar(Writer writer, int columns) : m_writer(std::move(writer)), m_columns(columns) {}

std::string TerminalLoadingBar::ComposeLine(const LoadingUI::DisplayState& state, int columns) {
    // NaN is replaced first, because std::clamp would pass it through and the cell count below
    // needs a finite value.
    const float bar = std::clamp(std::isnan(state.bar) ? 0.0f : state.bar, 0.0f, 1.0f);
    // 0.375 x 24 gives 9 filled cells and 15 empty ones. The clamp keeps the count within 0 to
    // BAR_CELLS, so neither string length below can go negative.
    const int filled = static_cast<int>(std::lround(bar * BAR_CELLS));
    std::string head = "[" + std::string(size_t(filled), '#') + std::string(size_t(BAR_CELLS - filled), '-') + "]  ";
    head += state.percent.empty() ? StringFormat::Format(LoadingUI::DEFAULT_PERCENT_FORMAT, {double(bar * 100.0f)})
                                  : state.percent;
    const std::string& tail = state.bNetTipShown ? state.netTip : state.describe;
    std::string line;
    int used = 0;
    const int limit = std::max(1, columns - 1);  // never wrap: the line is redrawn with "\r"
    AppendClipped(line, used, head, limit);
    if (state.bNetTipShown) AppendClipped(line, used, "  ! [r: retry, q: quit] ", limit);
    else if (!tail.empty()) AppendClipped(line, used, "  ", limit);
    AppendClipped(line, used, tail, limit);
    return line;
}

void TerminalLoadingBar::Update() {
    LoadingUI::DisplayState state;
    if (!LoadingUI::GetActiveDisplay(state)) {
        // A changed count tells a completed loading from a screen that merely went away. It must
        // be compared before m_finished is updated on the next line.
        const bool bEnded = LoadingUI::FinishedCount() != m_finished;
        m_finished = LoadingUI::FinishedCount();
        if (!m_shown.empty() && bEnded) {
            // The loading is complete: the end stays on the terminal.
            LoadingUI::DisplayState done = m_last;
            done.bar = 1;
            done.percent.clear();  // the default format: 100.00%
            done.bNetTipShown = false;
            m_shown.clear();
            m_last = {};
            m_writer(ComposeLine(done, m_columns), true);
            return;
        }
        Clear();
        return;
    }
    m_last = state;
    // Taken on each update with a screen up, so a completion counted before now is not mistaken
    // for the end of this one.
    m_finished = LoadingUI::FinishedCount();
    std::string line = ComposeLine(state, m_columns);
    // Compares the finished text, not the state, so progress too small to change a digit or a cell
    // causes no write.
    if (line == m_shown) return;
    m_shown = std::move(line);
    m_writer(m_shown, false);
}

void TerminalLoadingBar::Clear() {
    if (m_shown.empty()) return;
    m_shown.clear();
    m_last = {};
    m_writer(std::string(), false);
}

bool TerminalLoadingBar::HandleInput(const std::string& line) {
    LoadingUI* ui = LoadingUI::GetActiveScreen();
    if (!ui || !ui->mBadNetTip || !ui->mBadNetTip->IsActiveInHierarchy()) return false;
    // Case and surrounding blanks do not matter: " R " is taken as "r".
    const std::string key = ToLowerAscii(Trim(line));
    const char* button = key == "r" ? "btnRetry" : key == "q" ? "btnQuit" : nullptr;
    if (!button) return false;
    // Pressed like the player would press it, so the screen's own handlers run.
    auto* node = ui->mBadNetTip->FindChild(button);
    auto* b = node ? node->GetComponent<engine::Button>() : nullptr;
    // The button's own result is returned. When the node or its Button is not found, the screen is
    // called directly instead.
    if (b) return b->Click();
    if (key == "r") ui->Retry();
    else ui->Quit();
    return true;
}

namespace {
// Lines typed on a terminal stdin, without blocking the frame.
std::vector<std::string> ReadTypedLines(std::string& pending) {
    std::vector<std::string> lines;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // A zero timeout makes poll return at once, and read is called after it reports input, so the
    // frame does not wait for typing.
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        char buf[256];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        // End of input also counts as readable, so without this break the loop would spin on it.
        if (n <= 0) break;
        pending.append(buf, size_t(n));
        // Input without a line break cannot grow the buffer beyond its newest 4096 bytes.
        if (pending.size() > 4096) pending.erase(0, pending.size() - 4096);
    }
    // Takes out the complete lines; an unfinished one stays in pending for a later frame.
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        lines.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
    }
    return lines;
}
}  // namespace

bool TerminalLoadingBar::Install(engine::Engine& engine) {
    TerminalLoadingBar::Writer writer;
    int columns;
    if (isatty(STDERR_FILENO)) {
        // Shares the terminal with the log, which keeps the line below its own lines.
        columns = TerminalColumns(STDERR_FILENO);
        writer = [](const std::string& line, bool bKeep) {
            engine::Log::SetStderrStatusLine(line);
            if (bKeep) engine::Log::KeepStderrStatusLine();
        };
    } else if (isatty(STDOUT_FILENO)) {
        columns = TerminalColumns(STDOUT_FILENO);
        writer = [](const std::string& line, bool bKeep) {
            // Returns to column 0 and erases the row before writing, so a shorter line leaves no
            // remains of a longer one. The flush is needed because a line without a line break
            // could otherwise sit in the stdout buffer.
            std::fputs(("\r\x1b[2K" + line + (bKeep ? "\n" : "")).c_str(), stdout);
            std::fflush(stdout);
        };
    } else {
        return false;
    }
    auto bar = std::make_shared<TerminalLoadingBar>(std::move(writer), columns);
    const bool bKeys = isatty(STDIN_FILENO);
    // The pump and the shutdown hook share ownership of the bar. The lambda is mutable because
    // pending carries half-typed input from one frame to the next.
    engine.AddFramePump([bar, bKeys, pending = std::string()]() mutable {
        if (bKeys)
            for (const auto& line : ReadTypedLines(pending)) bar->HandleInput(line);
        bar->Update();
    });
    engine.AddShutdownHook([bar] { bar->Clear(); });
    return true;
}

}  // namespace kestrel
