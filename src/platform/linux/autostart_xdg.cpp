/*
 * Keeps the login autostart desktop entry for the running program: finds the autostart folder from
 * the environment, then writes, reads and removes the entry, and parses the main group of its
 * text. XdgAutostart holds the entry path and the executable as results fixed when it is made, so
 * each method first answers with whatever error the value it needs carries. Writing goes through
 * autostart_entry, which escapes the name as a string value and the executable as one quoted Exec
 * argument; autostart_entry_program undoes both escapes to read the program back. When the running
 * program is the installed one, make_xdg_autostart first repoints an enabled entry that starts
 * another program of the same file name.
 */
#include "platform/linux/autostart_xdg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/atomic_file.h"
#include "core/own_executable.h"
#include "config/installed.h"

namespace mirovane {
namespace {

// The Name written into every entry, both by enable and by a repoint.
constexpr std::string_view kProductName = "Mirovane Helper";

// Backslash, newline, tab and carriage return become two-character escapes and every other byte
// passes unchanged, so a name a\b is written as a\\b and main_group_value reads it back as a\b.
std::string string_value_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// A trailing carriage return is stripped along with spaces and tabs, so CRLF lines and padding
// around '=' compare equal to the bare key or value.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// An empty path becomes the error that enable later reports.
Result<std::string> running_executable() {
    if (own_executable().empty()) return err("The path of the running program cannot be read.");
    return own_executable().string();
}

class XdgAutostart : public Autostart {
public:
    // Either argument may already be an error; it is kept and returned by the calls that need that
    // value rather than failing construction.
    XdgAutostart(Result<std::filesystem::path> entry, Result<std::string> executable)
        : entry_(std::move(entry)), executable_(std::move(executable)) {}

    Result<bool> is_enabled() override {
        if (!entry_) return err(entry_.error());
        std::ifstream in(*entry_, std::ios::binary);
        if (!in) {
            // ENOENT from the failed open, or a path that does not exist, means there is no entry,
            // which reads as disabled rather than as an error.
            if (errno == ENOENT || !std::filesystem::exists(*entry_)) return false;
            return err("The autostart entry cannot be read: " + std::string(std::strerror(errno)));
        }
        std::stringstream text;
        text << in.rdbuf();
        // Any readable file is enabled unless its main group has Hidden=true or
        // X-GNOME-Autostart-enabled=false.
        return autostart_entry_enabled(text.str());
    }

    Result<void> enable() override {
        if (!entry_) return err(entry_.error());
        if (!executable_) return err(executable_.error());
        std::error_code ec;
        // The folder may not exist yet on a fresh account; when it already exists, nothing is
        // created and no error is set.
        std::filesystem::create_directories(entry_->parent_path(), ec);
        if (ec) return failed("create the autostart folder", ec);
        // Replaced whole: a reader never sees half a file.
        const std::string text = autostart_entry(kProductName, *executable_);
        auto written = write_file_atomically(
            *entry_, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()), 0644);
        if (!written) return err("The autostart entry cannot be written: " + written.error());
        return {};
    }

    Result<void> disable() override {
        if (!entry_) return err(entry_.error());
        std::error_code ec;
        // Removing a file that is already gone sets no error, so disabling twice succeeds.
        std::filesystem::remove(*entry_, ec);
        if (ec) return failed("remove the autostart entry", ec);
        return {};
    }

private:
    // Reads entry_'s path, so it is only called after entry_ has been checked.
    Result<void> failed(std::string_view what, const std::error_code& ec) const {
        return err("Could not " + std::string(what) + " " + entry_->string() + ": " + ec.message() + ".");
    }

    Result<std::filesystem::path> entry_;
    Result<std::string> executable_;
};

}  // namespace

// An empty or relative XDG_CONFIG_HOME falls through to HOME: ("/x", "/home/u") gives
// /x/autostart, ("rel", "/home/u") gives /home/u/.config/autostart.
Result<std::filesystem::path> xdg_autostart_dir(const char* xdg_config_home, const char* home) {
    if (xdg_config_home && *xdg_config_home == '/') return std::filesystem::path(xdg_config_home) / "autostart";
    if (home && *home) return std::filesystem::path(home) / ".config" / "autostart";
    return err("Neither XDG_CONFIG_HOME nor HOME is set, so there is no autostart folder.");
}

std::string desktop_exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
        // The percent is doubled so the Exec field-code rule turns %% back into one '%': /a/b%c is
        // written as "/a/b%%c".
        if (c == '%') quoted += '%';
    }
    quoted += '"';
    return string_value_escaped(quoted);
}

// Only Name and Exec vary; X-GNOME-Autostart-enabled=true makes autostart_entry_enabled read the
// new file as enabled.
std::string autostart_entry(std::string_view name, std::string_view executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" + string_value_escaped(name) + "\n"
           "Exec=" + desktop_exec_argument(executable) + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

namespace {

// Calls `each` with the key and the raw value of every entry of the main group, in order.
template <class Each>
void for_each_main_group_entry(std::string_view text, Each&& each) {
    // Entries before any group header are ignored, and every header resets the flag, so keys under
    // other groups such as desktop actions never reach `each`.
    bool in_main_group = false;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        // A last line without a newline is still handled: npos empties the remaining text, and the
        // loop ends after it.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.starts_with('[')) {
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        auto eq = line.find('=');
        // Lines without '=' such as blank ones are skipped; key and value are trimmed separately,
        // so "Exec = x" gives the key Exec and the value x.
        if (in_main_group && eq != std::string_view::npos) each(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
}

// The value of `wanted` in the main group (its first entry), with the string escapes undone.
std::optional<std::string> main_group_value(std::string_view text, std::string_view wanted) {
    std::optional<std::string_view> raw;
    for_each_main_group_entry(text, [&](std::string_view key, std::string_view value) {
        // Only the first occurrence counts; later duplicates of the key are ignored.
        if (!raw && key == wanted) raw = value;
    });
    if (!raw) return std::nullopt;
    std::string value;
    for (std::size_t i = 0; i < raw->size(); ++i) {
        // A lone backslash at the very end is kept literally.
        if ((*raw)[i] != '\\' || i + 1 == raw->size()) {
            value += (*raw)[i];
            continue;
        }
        switch ((*raw)[++i]) {
            case 's': value += ' '; break;
            case 'n': value += '\n'; break;
            case 't': value += '\t'; break;
            case 'r': value += '\r'; break;
            default: value += (*raw)[i];
        }
    }
    return value;
}

// found is false whenever the file cannot be opened, whatever the reason, and the returned text is
// then empty.
std::string read_file(const std::filesystem::path& path, bool& found) {
    std::ifstream in(path, std::ios::binary);
    found = bool(in);
    std::stringstream text;
    if (in) text << in.rdbuf();
    return text.str();
}

}  // namespace

bool autostart_entry_enabled(std::string_view text) {
    // Once either switch turns the entry off, a later key with a true value does not turn it back
    // on.
    bool enabled = true;
    for_each_main_group_entry(text, [&](std::string_view key, std::string_view value) {
        if (key == "Hidden" && value == "true") enabled = false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") enabled = false;
    });
    return enabled;
}

// For Exec="/opt/a%%b" -x this gives /opt/a%b; for Exec=/usr/bin/m --x it gives /usr/bin/m.
std::optional<std::string> autostart_entry_program(std::string_view text) {
    auto exec = main_group_value(text, "Exec");
    if (!exec) return std::nullopt;
    std::string program;
    std::size_t i = 0;
    if (!exec->empty() && (*exec)[0] == '"') {
        for (i = 1; i < exec->size() && (*exec)[i] != '"'; ++i) {
            // A backslash makes the next character literal, so \" does not end the argument; a
            // quote that is never closed takes the rest of the value.
            if ((*exec)[i] == '\\' && i + 1 < exec->size()) ++i;
            program += (*exec)[i];
        }
    } else {
        // With no space, find returns npos and substr takes the whole value.
        program = exec->substr(0, exec->find(' '));
    }
    std::string unescaped;
    for (i = 0; i < program.size(); ++i) {
        unescaped += program[i];
        if (program[i] == '%' && i + 1 < program.size() && program[i + 1] == '%') ++i;
    }
    // An empty Exec value or an empty "" argument yields no program.
    if (unescaped.empty()) return std::nullopt;
    return unescaped;
}

// Rewrites only an existing, enabled entry whose program differs from `executable` but has the
// same file name: /src/build/x is repointed to /usr/bin/x, while /usr/bin/other is left alone.
Result<bool> repoint_autostart_entry(const std::filesystem::path& entry, std::string_view executable) {
    bool found = false;
    const std::string text = read_file(entry, found);
    if (!found || !autostart_entry_enabled(text)) return false;
    auto program = autostart_entry_program(text);
    if (!program || *program == executable ||
        std::filesystem::path(*program).filename() != std::filesystem::path(executable).filename())
        return false;
    // The entry is rebuilt whole, so any other keys the old file had are dropped.
    const std::string replaced = autostart_entry(kProductName, executable);
    auto written = write_file_atomically(
        entry, std::span(reinterpret_cast<const unsigned char*>(replaced.data()), replaced.size()), 0644);
    if (!written) return err("The autostart entry cannot be written: " + written.error());
    return true;
}

std::unique_ptr<Autostart> make_xdg_autostart(Result<std::filesystem::path> entry, Result<std::string> executable) {
    return std::make_unique<XdgAutostart>(std::move(entry), std::move(executable));
}

std::unique_ptr<Autostart> make_xdg_autostart() {
    // The environment is read once here; a later change to XDG_CONFIG_HOME or HOME does not move
    // the entry.
    auto dir = xdg_autostart_dir(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    Result<std::filesystem::path> entry = dir ? Result<std::filesystem::path>(*dir / kAutostartFileName)
                                              : Result<std::filesystem::path>(err(dir.error()));
    // The installed program takes over the entry a run from a build folder left, so that
    // the next login starts it and not the build.
    if (entry && is_installed_program(own_executable())) (void)repoint_autostart_entry(*entry, own_executable().string());
    // The executable is read now as well; when its path is empty, that error is what every later
    // enable returns.
    return make_xdg_autostart(std::move(entry), running_executable());
}

}  // namespace mirovane
