/*
 * Turns a slot run's state into plain text: a progress line, a line for each message and a closing
 * report. Nothing here draws or keeps state between calls; each function builds a string from its
 * arguments and returns it. Status messages arrive as raw text and are parsed here for the message
 * line, while the progress line takes values already parsed. Both go by the has_ flags, so a
 * figure the application did not send is never shown as a real zero.
 */
#include "tools/slot/slot_console.h"

#include "support/errors.h"

#include <cmath>
#include <cstdio>
#include <cstring>

std::string format_duration(double seconds, bool tenths) {
    // Negative and non-finite values read as zero, since converting NaN or infinity to an integer
    // below has no defined result.
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    char buf[64];
    if (tenths) {
        // Rounded once, in tenths, so 59.96 s reads 0:01:00.0 and never 0:00:60.0.
        long long t = std::llround(seconds * 10);
        // With t counted in tenths, an hour is 36000 and a minute 600: 3723.46 s gives t = 37235,
        // which prints as 1:02:03.5.
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%lld", t / 36000, t / 600 % 60,
                      t / 10 % 60, t % 10);
    } else {
        // Whole seconds are cut off, not rounded, so 59.96 s reads 0:00:59 here, though it reads
        // 0:01:00.0 with tenths.
        long long s = static_cast<long long>(seconds);
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    }
    return buf;
}

std::string progress_line(const PROGRESS_VIEW& view, int bar_width) {
    if (bar_width < 0) bar_width = 0;
    const STATUS_VALUES& s = view.status;
    double fraction = view.has_status && s.has_fraction_done ? s.fraction_done : 0;
    // Only the bar uses the clamped value, as a negative count would break the string constructors
    // below. The percentage keeps the reported figure: 1.2 fills the bar but prints 120.0%.
    double shown = fraction < 0 ? 0 : fraction > 1 ? 1
                                                   : fraction;
    // The small addition makes up for binary rounding: 0.29 * 100 comes out just under 29 and
    // would otherwise lose a character.
    int filled = static_cast<int>(shown * bar_width + 1e-9);
    std::string line = "[" + std::string(filled, '#') + std::string(bar_width - filled, '-') + "]";
    char buf[64];
    // Both forms take seven characters for ordinary percentages, so the rest of the line does not
    // shift when the first fraction arrives.
    if (view.has_status && s.has_fraction_done)
        std::snprintf(buf, sizeof buf, " %5.1f%%", fraction * 100);
    else
        std::snprintf(buf, sizeof buf, "   --%% ");
    line += buf;
    line += "  cpu ";
    line += view.has_status && s.has_current_cpu_time ? format_duration(s.current_cpu_time, true) : "--";
    line += "  ckpt ";
    line += view.has_status && s.has_checkpoint_cpu_time ? format_duration(s.checkpoint_cpu_time, true) : "--";
    line += "  elapsed " + format_duration(view.elapsed, false);
    // An exit outranks a suspension, so a job that ended while suspended reads "exited".
    line += view.exited ? "  exited" : view.suspended ? "  suspended"
                                                      : "  running";
    return line;
}

// Message text comes from the application: line breaks become blanks, and other control bytes
// are shown as \xNN so that no escape sequence reaches the terminal.
static std::string one_line(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would compare as below
        // 0x20 and be escaped.
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '\n' || c == '\r') {
            // A run of line breaks gives one blank and leading ones give none: "a\r\nb" becomes "a
            // b".
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else if (u < 0x20 || u == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string message_line(const SLOT_MESSAGE& m) {
    char head[64];
    std::snprintf(head, sizeof head, "%8.1f s  %s %-12s ", m.time, m.from_app() ? "<-" : "->",
                  slot_channel_name(m.channel));
    std::string line = head;
    // Only status_out text is taken apart; the other channels show their text cleaned but whole.
    if (m.channel != SLOT_CHANNEL::status_out) return line + one_line(m.text);
    STATUS_VALUES s = parse_status_values(m.text);
    std::string parts;
    char buf[96];
    // Copies the text into the list at once, which lets every figure below reuse the same buffer.
    auto add = [&](const char* text) {
        if (!parts.empty()) parts += ", ";
        parts += text;
    };
    if (s.has_fraction_done) {
        std::snprintf(buf, sizeof buf, "fraction %.4f", s.fraction_done);
        add(buf);
    }
    if (s.has_current_cpu_time) {
        std::snprintf(buf, sizeof buf, "cpu %.2f s", s.current_cpu_time);
        add(buf);
    }
    if (s.has_checkpoint_cpu_time) {
        std::snprintf(buf, sizeof buf, "checkpoint cpu %.2f s", s.checkpoint_cpu_time);
        add(buf);
    }
    if (s.has_other_pid) {
        std::snprintf(buf, sizeof buf, "other pid %d", s.other_pid);
        add(buf);
    }
    if (s.has_bytes_sent) {
        std::snprintf(buf, sizeof buf, "sent %.0f bytes", s.bytes_sent);
        add(buf);
    }
    if (s.has_bytes_received) {
        std::snprintf(buf, sizeof buf, "received %.0f bytes", s.bytes_received);
        add(buf);
    }
    if (s.want_network) add("wants network");
    // A status message that carries none of the known values is shown as it came.
    return line + (parts.empty() ? one_line(m.text) : parts);
}

std::string final_report(const FINAL_STATE& state) {
    const SLOT_MARKERS& markers = state.markers;
    std::string r;
    char buf[256];
    if (state.timed_out && state.ended_by_force) {
        std::snprintf(buf, sizeof buf,
                      "time limit of %g s reached: quit sent; the application still ran when "
                      "its grace ended and was ended with its processes\n",
                      state.timeout);
        r += buf;
    } else if (state.timed_out) {
        std::snprintf(buf, sizeof buf, "time limit of %g s reached: quit sent, and the application "
                                       "quit\n",
                      state.timeout);
        r += buf;
    }
    // Read as signed, so a status with the top bit set prints as a negative number: 0xc0000005
    // shows as -1073741819.
    const int32_t status = static_cast<int32_t>(state.exit_code);
    std::snprintf(buf, sizeof buf, "exit code: %ld (0x%08lx)", static_cast<long>(status),
                  static_cast<unsigned long>(state.exit_code));
    r += buf;
    // A job that fails before its log exists (an unreadable job.xml, say) says why only
    // through its status, which is one of the system's error numbers.
    const char* meaning = status < 0 ? error_text(status) : "";
    // An empty text, or one that starts with "Error ", is left out, and the line then ends after
    // the hex value.
    if (std::strncmp(meaning, "Error ", 6) != 0 && *meaning) r += std::string(": ") + meaning;
    r += "\n";
    // The wrapper's own process does little: its tasks' time is in what it reported.
    std::snprintf(buf, sizeof buf, "cpu time: %.3f s, of %s's own process", state.cpu_seconds,
                  state.program.empty() ? "the application" : state.program.c_str());
    r += buf;
    if (state.has_reported_cpu) {
        std::snprintf(buf, sizeof buf, "; it last reported %.3f s for the job", state.reported_cpu);
        r += buf;
    }
    r += "\n";
    if (!state.job_usage.empty()) r += state.job_usage + "\n";
    // The order of these cases matters: a job that quits at the time limit may also exit with 0,
    // so the limit is tested before the status, and the temporary exit before the general case for
    // 0.
    if (markers.finish_called) {
        r += markers.finish_called_empty ? "vorna_finish_called: present\n"
                                         : "vorna_finish_called: present (not empty)\n";
    } else if (state.timed_out) {
        r += "vorna_finish_called: absent: the job was stopped at the time limit\n";
    } else if (status == 0 && markers.temporary_exit) {
        r += "vorna_finish_called: absent: the job asked to be started again later\n";
    } else if (status == 0) {
        r += "vorna_finish_called: absent: the job stopped without finishing (a quit, an abort "
             "or a lost client)\n";
    } else {
        // Written only when a job succeeds.
        r += "vorna_finish_called: absent: the job failed with " + std::to_string(status) + "\n";
    }
    if (markers.temporary_exit) {
        r += "vorna_temporary_exit: present:";
        std::string text = markers.temporary_exit_text;
        size_t start = 0;
        // Each line of the marker is quoted separately, without its carriage return:
        // "300\r\nwait\n" gives "300" "wait". A final line feed adds no empty entry, but a blank
        // line in between shows as "".
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            r += " \"" + line + "\"";
            start = end + 1;
        }
        r += "\n";
    } else {
        r += "vorna_temporary_exit: absent\n";
    }
    if (markers.lockfile_left) r += "vorna_lockfile: left behind\n";
    return r;
}
