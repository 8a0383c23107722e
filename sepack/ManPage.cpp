// sepack_manpage TEMPLATE OUTPUT VERSION DATE: writes the manual page
// sepack(1) from its roff template (sepack.1.in) and the command-line
// definitions that sepack itself parses with (CommandLine.cpp), so the page
// lists exactly the commands and options the program takes, with the same
// texts as --help. The template holds the prose; these lines in it are
// replaced:
//
//   @SYNOPSIS@        one usage line per command
//   @OPTIONS@         the options that stand before any command (--help, --version)
//   @COMMAND name@    a subsection for that command: its usage, summary,
//                     arguments and options, and its help footer
//
// and @VERSION@ and @DATE@ anywhere. Every command must be placed exactly
// once, so a new command cannot be left out of the page. Exits 0, or 1 with
// a message when the template or the output cannot be used.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sepack/CommandLine.hpp"

namespace {

// Text as roff shows it literally: backslashes escaped, and a line that
// would start with a control character protected.
std::string Roff(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) {
    out.insert(0, "\\&");
  }
  return out;
}

// An option name as typed: bold, its dashes real minus signs.
std::string OptionName(const std::string& name) {
  std::string out = "\\fB";
  for (const char c : name) {
    out += c == '-' ? std::string("\\-") : std::string(1, c);
  }
  return out + "\\fR";
}

std::string Italic(const std::string& text) { return "\\fI" + Roff(text) + "\\fR"; }

bool IsFlag(const CLI::Option* option) { return option->get_expected_min() == 0; }

// The value's name: the type name up to any validator's description.
std::string ValueName(const CLI::Option* option) {
  const std::string type = option->get_type_name();
  return type.substr(0, type.find(':'));
}

bool Repeats(const CLI::Option* option) { return option->get_items_expected_max() > 1; }

// The options to show for a command: not --help, which every command has
// and the page states once.
std::vector<const CLI::Option*> Shown(const CLI::App* app) {
  std::vector<const CLI::Option*> shown;
  for (const CLI::Option* option : app->get_options()) {
    if (option != app->get_help_ptr()) {
      shown.push_back(option);
    }
  }
  return shown;
}

// "-o FILE" or "--json": the shortest name, and the value.
std::string ShortForm(const CLI::Option* option) {
  const std::string name =
      option->get_snames().empty() ? "--" + option->get_lnames().front() : "-" + option->get_snames().front();
  return IsFlag(option) ? OptionName(name) : OptionName(name) + " " + Italic(ValueName(option));
}

// One command's usage, as a synopsis block (.SY: continued lines indented
// under the command): options first (optional ones in brackets, two that
// exclude each other as [A | B]), then the arguments.
std::string Usage(const CLI::App* app) {
  std::string line = ".SY \"sepack " + app->get_name() + "\"\n";
  const std::vector<const CLI::Option*> shown = Shown(app);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const CLI::Option* option = shown[i];
    if (!option->nonpositional()) {
      continue;
    }
    std::string form = ShortForm(option);
    if (i + 1 < shown.size() && option->get_excludes().count(const_cast<CLI::Option*>(shown[i + 1])) != 0) {
      form += " | " + ShortForm(shown[++i]);
    }
    line += option->get_required() ? form + " " : "[" + form + "] ";
  }
  for (const CLI::Option* option : shown) {
    if (!option->nonpositional()) {
      line += Italic(option->get_name(true)) + (Repeats(option) ? "\\&... " : " ");
    }
  }
  line.pop_back();
  return line + "\n.YS\n";
}

// The help footer as paragraphs: its blank lines separate them, its other
// line breaks only wrap the terminal's text.
std::string Paragraphs(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  std::string line;
  std::string paragraph;
  auto flush = [&] {
    if (!paragraph.empty()) {
      out += ".PP\n" + Roff(paragraph) + "\n";
      paragraph.clear();
    }
  };
  while (std::getline(in, line)) {
    if (line.empty()) {
      flush();
    } else {
      paragraph += (paragraph.empty() ? "" : " ") + line;
    }
  }
  flush();
  return out;
}

std::string OptionList(const std::vector<const CLI::Option*>& options) {
  std::string out;
  for (const CLI::Option* option : options) {
    out += ".TP\n";
    if (!option->nonpositional()) {
      out += Italic(option->get_name(true)) + (Repeats(option) ? "\\&..." : "") + "\n";
    } else {
      std::string names;
      for (const std::string& name : option->get_snames()) {
        names += (names.empty() ? "" : ", ") + OptionName("-" + name);
      }
      for (const std::string& name : option->get_lnames()) {
        names += (names.empty() ? "" : ", ") + OptionName("--" + name);
      }
      out += names + (IsFlag(option) ? "" : " " + Italic(ValueName(option))) + "\n";
    }
    std::string text = option->get_description();
    if (!text.empty()) {
      text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    }
    out += Roff(text) + ".\n";
  }
  return out;
}

std::string CommandSection(const CLI::App* app) {
  std::string out = ".SS " + app->get_name() + "\n" + Usage(app) + ".PP\n" + Roff(app->get_description()) + "\n";
  out += OptionList(Shown(app));
  out += Paragraphs(app->get_footer());
  return out;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

int Fail(const std::string& message) {
  std::cerr << "sepack_manpage: " << message << "\n";
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    return Fail("usage: sepack_manpage TEMPLATE OUTPUT VERSION DATE");
  }
  std::ifstream in(argv[1]);
  if (!in) {
    return Fail(std::string("cannot read ") + argv[1]);
  }
  sepack::CommandLine line;
  const CLI::App& app = line.App();
  std::map<std::string, int> placed;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    placed[command->get_name()] = 0;
  }

  std::string page;
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    if (text == "@SYNOPSIS@") {
      for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        page += Usage(command);
      }
    } else if (text == "@OPTIONS@") {
      page += OptionList(Shown(&app)) + ".TP\n" + OptionName("-h") + ", " + OptionName("--help") + "\n" +
              Roff(app.get_help_ptr()->get_description()) + "; after a command, that command's.\n";
    } else if (text.rfind("@COMMAND ", 0) == 0 && text.back() == '@') {
      const std::string name = text.substr(9, text.size() - 10);
      if (placed.count(name) == 0) {
        return Fail(std::string(argv[1]) + ":" + std::to_string(number) + ": no command '" + name + "'");
      }
      ++placed[name];
      page += CommandSection(app.get_subcommand(name));
    } else {
      ReplaceAll(text, "@VERSION@", argv[3]);
      ReplaceAll(text, "@DATE@", argv[4]);
      page += text + "\n";
    }
  }
  for (const auto& [name, count] : placed) {
    if (count != 1) {
      return Fail(std::string(argv[1]) + ": command '" + name + "' is placed " + std::to_string(count) +
                  " times (once: a line @COMMAND " + name + "@)");
    }
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << page;
  out.close();
  if (!out) {
    return Fail(std::string("cannot write ") + argv[2]);
  }
  return 0;
}
