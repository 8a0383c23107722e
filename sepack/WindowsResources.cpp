/*
 * Builds a copy of a launcher image with a new icon, new version information or another requested
 * execution level. EditedStub drives the work: it turns the icon file and the version settings
 * into resources, reads the stub's own resources into a list, replaces or edits entries there, and
 * has pe::WithResources make an image from the result. The builders it calls keep no state between
 * calls and report unusable input by throwing Failure, so no partly edited image is returned.
 */
#include "sepack/WindowsResources.hpp"

#include <algorithm>

#include "sepack/CodePage.hpp"
#include "sepack/FileIO.hpp"
#include "sepack/PeFields.hpp"

namespace sepack {

namespace {

using pe::Append16;
using pe::Append32;
using pe::Get16;
using pe::Get32;
using pe::Put16;

// Icon files hold a few hundred kilobytes; anything near this is no icon.
constexpr std::size_t kMaxIconFile = 16 * 1024 * 1024;
constexpr std::size_t kIconHeader = 6;
constexpr std::size_t kIconEntry = 16;
// Both kinds of entry share their first 12 bytes. The icon file then has a 4-byte offset, the
// group resource a 2-byte resource id, which makes 14 bytes instead of 16.
constexpr std::size_t kGroupEntry = 14;
// The language the package's own resources are filed under, and the
// version strings' language and code page (US English, UTF-16).
constexpr std::uint16_t kLanguage = 0x0409;
constexpr std::uint16_t kUnicode = 1200;

bool IsPng(std::span<const std::uint8_t> image) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return image.size() >= sizeof kSignature && std::equal(std::begin(kSignature), std::end(kSignature), image.begin());
}

// A BITMAPINFOHEADER (40 bytes) or one of its longer successors.
bool IsBitmap(std::span<const std::uint8_t> image) {
  // The size test comes first because the header size is read from the first four bytes.
  if (image.size() < 40) {
    return false;
  }
  const std::uint32_t headerSize = Get32(image, 0);
  // The header must lie wholly inside the image. The older 12-byte bitmap header is refused by the
  // lower bound.
  return headerSize >= 40 && headerSize <= image.size();
}

// Only the numeric ids are set. Type.Text and Name.Text stay empty, which is how EditedStub tells
// numbered resources from named ones.
pe::Resource NewResource(std::uint16_t type, std::uint16_t id, std::vector<std::uint8_t> data) {
  pe::Resource r;
  r.Type.Id = type;
  r.Name.Id = id;
  r.Language = kLanguage;
  r.Data = std::move(data);
  return r;
}

// --- version information ---------------------------------------------------

struct Version {
  // Ms holds the first two parts of a version and Ls the last two, the earlier part of each pair
  // in the high 16 bits.
  std::uint32_t Ms = 0;
  std::uint32_t Ls = 0;
};

// "a", "a.b", "a.b.c" or "a.b.c.d", each part 0..65535; the missing ones 0.
Version ParseVersion(const std::string& key, const std::string& text) {
  std::uint32_t parts[4] = {0, 0, 0, 0};
  std::size_t part = 0;
  std::size_t digits = 0;
  bool ok = !text.empty();
  for (char c : text) {
    // A dot counts only after a digit and while a further part is allowed, so ".1", "1..2" and
    // "1.2.3.4.5" all end in the failing branch.
    if (c == '.' && digits > 0 && part < 3) {
      ++part;
      digits = 0;
    } else if (c >= '0' && c <= '9' && parts[part] * 10 + static_cast<std::uint32_t>(c - '0') <= 0xFFFF) {
      // The range was tested before storing, so a part never exceeds 65535 and the multiplication
      // by 10 cannot overflow 32 bits.
      parts[part] = parts[part] * 10 + static_cast<std::uint32_t>(c - '0');
      ++digits;
    } else {
      ok = false;
      break;
    }
  }
  // digits is 0 here after a trailing dot, as in "1.", which the loop itself accepts.
  if (!ok || digits == 0) {
    throw Failure("--version-info " + key + "='" + text +
                  "': not a version (write a.b.c.d, up to four numbers 0-65535; missing ones are 0)");
  }
  // "1.2.3" gives parts 1, 2, 3, 0 and so Ms 0x00010002 and Ls 0x00030000.
  return {(parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3]};
}

// Writes the terminating zero too; callers that state a length in UTF-16 units must count it.
void AppendText(std::vector<std::uint8_t>& b, const std::u16string& text) {
  for (char16_t c : text) {
    Append16(b, c);
  }
  Append16(b, 0);
}

// Pads relative to the start of b. That stays right after nesting, because Block places each child
// at a multiple of 4 in its parent.
void Align4(std::vector<std::uint8_t>& b) {
  while (b.size() % 4 != 0) {
    b.push_back(0);
  }
}

// One block of the version resource: its length, value length, type (1 text,
// 0 binary), key, value and children, each 4-byte aligned. valueLength
// counts UTF-16 units for text, bytes for binary.
std::vector<std::uint8_t> Block(const std::u16string& key, bool text, std::size_t valueLength,
                                std::span<const std::uint8_t> value,
                                const std::vector<std::vector<std::uint8_t>>& children) {
  std::vector<std::uint8_t> b;
  // A placeholder for the block's length, which is known only once the children are in and is
  // patched in at the end.
  Append16(b, 0);
  // A text value too long for this 16-bit field also takes the block past 65535 bytes, so the size
  // check below refuses it.
  Append16(b, static_cast<std::uint32_t>(valueLength));
  Append16(b, text ? 1 : 0);
  AppendText(b, key);
  Align4(b);
  b.insert(b.end(), value.begin(), value.end());
  for (const std::vector<std::uint8_t>& child : children) {
    // Padding goes before a child, not after it: it counts towards the parent's length but not
    // towards the previous child's. For example, the Translation block takes 6 + 24 bytes, 2 of
    // padding and a 4-byte value, 36 in all.
    Align4(b);
    b.insert(b.end(), child.begin(), child.end());
  }
  if (b.size() > 0xFFFF) {
    throw Failure("the version information is too long (more than 65535 bytes)");
  }
  Put16(b, 0, b.size());
  return b;
}

// Widens byte by byte, which is right for ASCII only. The keys passed in come from VersionKeys;
// values go through ToUtf16 instead.
std::u16string Ascii16(std::string_view text) { return {text.begin(), text.end()}; }

} // namespace

// VersionResource accepts exactly these spellings, case included, and writes them into the
// resource as they stand, so a new key must be plain ASCII.
const std::vector<std::string>& VersionKeys() {
  static const std::vector<std::string> keys = {"Comments",     "CompanyName",    "FileDescription", "FileVersion",
                                                "InternalName", "LegalCopyright", "LegalTrademarks", "OriginalFilename",
                                                "PrivateBuild", "ProductName",    "ProductVersion",  "SpecialBuild"};
  return keys;
}

const std::vector<std::string>& ExecutionLevels() {
  static const std::vector<std::string> levels = {"asInvoker", "highestAvailable", "requireAdministrator"};
  return levels;
}

std::vector<pe::Resource> IconResources(std::span<const std::uint8_t> ico, const std::string& what) {
  // Throws on every call, so the code after each check can rely on that check having passed.
  const auto refuse = [&](const std::string& problem) { throw Failure(what + ": " + problem); };
  if (ico.size() > kMaxIconFile) {
    refuse("is larger than " + std::to_string(kMaxIconFile) + " bytes; no icon file is");
  }
  if (ico.size() < kIconHeader) {
    refuse("is too short for an icon file (" + std::to_string(ico.size()) + " bytes)");
  }
  if (Get16(ico, 0) != 0 || Get16(ico, 2) != 1) {
    refuse("is not an icon file (its header does not start with 00 00 01 00)");
  }
  const std::size_t count = Get16(ico, 4);
  if (count == 0) {
    refuse("holds no images");
  }
  // count comes from a 16-bit field, so this is at most 6 + 16 * 65535 = 1048566 and cannot
  // overflow.
  const std::size_t directoryEnd = kIconHeader + kIconEntry * count;
  if (directoryEnd > ico.size()) {
    refuse("is truncated: its header lists " + std::to_string(count) + " images, but the file ends within their list");
  }
  std::vector<pe::Resource> resources;
  std::vector<std::uint8_t> group;
  Append16(group, 0);
  Append16(group, 1);
  Append16(group, static_cast<std::uint32_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = kIconHeader + kIconEntry * i;
    const std::uint32_t size = Get32(ico, entry + 8);
    const std::uint32_t offset = Get32(ico, entry + 12);
    const std::string image = "image " + std::to_string(i + 1) + " of " + std::to_string(count);
    if (size == 0) {
      refuse(image + " is empty");
    }
    const std::string where = " (" + std::to_string(size) + " bytes at offset " + std::to_string(offset) + ")";
    // An image may begin right at directoryEnd; anything lower would lie in the header or the
    // list.
    if (offset < directoryEnd) {
      refuse(image + where + " overlaps the list of images");
    }
    // The offset is tested first so that the subtraction cannot wrap. Adding the two 32-bit fields
    // instead could: 0xFFFFFFF0 + 0x20 gives 0x10, which would look like a valid end.
    if (offset > ico.size() || size > ico.size() - offset) {
      refuse(image + where + " runs past the end of the file (" + std::to_string(ico.size()) + " bytes)");
    }
    const std::span<const std::uint8_t> bytes = ico.subspan(offset, size);
    if (!IsPng(bytes) && !IsBitmap(bytes)) {
      refuse(image + " is neither a PNG nor a bitmap");
    }
    // Ids run from 1 to count, so they fit in 16 bits and match the ids written to the group.
    const auto id = static_cast<std::uint16_t>(i + 1);
    resources.push_back(NewResource(pe::kIconType, id, {bytes.begin(), bytes.end()}));
    // Copies the 12 shared bytes of the entry; the resource id appended next takes the place of
    // the file offset, which means nothing inside an image.
    group.insert(group.end(), ico.begin() + static_cast<std::ptrdiff_t>(entry),
                 ico.begin() + static_cast<std::ptrdiff_t>(entry + kGroupEntry - 2));
    Append16(group, id);
  }
  resources.push_back(NewResource(pe::kGroupIconType, 1, std::move(group)));
  return resources;
}

// The strings keep the order of the settings. FileVersion and ProductVersion are used twice, as
// text and as numbers in the fixed part; when one is not given, its numbers stay 0.
std::vector<std::uint8_t> VersionResource(const std::vector<std::string>& settings) {
  Version file;
  Version product;
  std::vector<std::vector<std::uint8_t>> strings;
  std::vector<std::string> seen;
  for (const std::string& setting : settings) {
    const std::size_t equals = setting.find('=');
    // Only the first equals sign separates, so "Comments=a=b" has the value "a=b". Without one,
    // key is the whole setting, and the next check refuses it.
    const std::string key = setting.substr(0, equals);
    if (equals == std::string::npos) {
      throw Failure("--version-info '" + setting + "': write KEY=VALUE");
    }
    if (std::find(VersionKeys().begin(), VersionKeys().end(), key) == VersionKeys().end()) {
      std::string known;
      for (const std::string& k : VersionKeys()) {
        known += (known.empty() ? "" : ", ") + k;
      }
      throw Failure("--version-info: unknown key '" + key + "' (known: " + known + ")");
    }
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
      throw Failure("--version-info: " + key + " is given twice");
    }
    seen.push_back(key);
    const std::string value = setting.substr(equals + 1);
    if (key == "FileVersion") {
      file = ParseVersion(key, value);
    } else if (key == "ProductVersion") {
      product = ParseVersion(key, value);
    }
    std::u16string value16;
    // A zero inside the value is refused as well, because readers of the resource would take it
    // for the end of the string.
    if (!ToUtf16(value, value16) || value16.find(u'\0') != std::u16string::npos) {
      throw Failure("--version-info " + key + ": the value is not UTF-8 text");
    }
    std::vector<std::uint8_t> bytes;
    AppendText(bytes, value16);
    // The length counts the terminator: "1.2" is stored with length 4 and takes 8 bytes.
    strings.push_back(Block(Ascii16(key), true, value16.size() + 1, bytes, {}));
  }

  std::vector<std::uint8_t> fixed;
  // The order of these 13 values is the layout of VS_FIXEDFILEINFO, 52 bytes in all, so none may
  // be moved or left out.
  for (const std::uint32_t v : {0xFEEF04BDU, 0x00010000U, file.Ms, file.Ls, product.Ms, product.Ls,
                                0x3FU,             // the flags that are defined
                                0U,                // none set
                                0x00040004U,       // VOS_NT_WINDOWS32
                                1U, 0U, 0U, 0U}) { // VFT_APP, no subtype, no date
    Append32(fixed, v);
  }
  // This pair must agree with the name of the string table below: "040904B0" is language 0x0409
  // followed by code page 0x04B0, which is 1200. Programs use the pair to find the table.
  std::vector<std::uint8_t> translation;
  Append16(translation, kLanguage);
  Append16(translation, kUnicode);
  // The blocks are built from the inside out, because each parent copies the finished bytes of its
  // children.
  const std::vector<std::uint8_t> table = Block(u"040904B0", true, 0, {}, strings);
  const std::vector<std::uint8_t> stringInfo = Block(u"StringFileInfo", true, 0, {}, {table});
  const std::vector<std::uint8_t> var = Block(u"Translation", false, translation.size(), translation, {});
  const std::vector<std::uint8_t> varInfo = Block(u"VarFileInfo", true, 0, {}, {var});
  return Block(u"VS_VERSION_INFO", false, fixed.size(), fixed, {stringInfo, varInfo});
}

// Searches the text rather than parsing XML, which leaves every byte outside the attribute's value
// as it was. level is inserted without escaping, so it must not contain quotes or markup
// characters.
std::string WithExecutionLevel(std::string_view manifest, std::string_view level, const std::string& what) {
  const std::string_view element = "requestedExecutionLevel";
  std::size_t at = manifest.find(element);
  // Only an opening tag counts, with or without a namespace prefix such as "asmv3:". In a closing
  // tag the name follows a slash, so it is passed over.
  while (at != std::string_view::npos && (at == 0 || (manifest[at - 1] != '<' && manifest[at - 1] != ':'))) {
    at = manifest.find(element, at + 1);
  }
  // The tag ends at the first '>' after the name. The attribute search stays below this position,
  // so a level attribute of a later element is never changed.
  const std::size_t end = at == std::string_view::npos ? at : manifest.find('>', at);
  if (end == std::string_view::npos) {
    throw Failure(what + ": its manifest has no requestedExecutionLevel element to change");
  }
  // The level attribute: "level", spaces, '=', spaces, a quoted value.
  for (std::size_t name = manifest.find("level", at + element.size()); name < end;
       name = manifest.find("level", name + 1)) {
    const char before = manifest[name - 1];
    // White space must come before the name, so an attribute that merely ends in "level" is
    // skipped.
    if (before != ' ' && before != '\t' && before != '\r' && before != '\n') {
      continue;
    }
    std::size_t p = name + 5;
    while (p < end && (manifest[p] == ' ' || manifest[p] == '\t' || manifest[p] == '\r' || manifest[p] == '\n')) {
      ++p;
    }
    if (p >= end || manifest[p] != '=') {
      continue;
    }
    ++p;
    while (p < end && (manifest[p] == ' ' || manifest[p] == '\t' || manifest[p] == '\r' || manifest[p] == '\n')) {
      ++p;
    }
    // The value ends at the same kind of quote that opened it.
    const std::size_t close = p < end && (manifest[p] == '"' || manifest[p] == '\'') ? manifest.find(manifest[p], p + 1)
                                                                                     : std::string_view::npos;
    // A missing quote gives npos, which is also at or past end, so this one test covers both an
    // unquoted value and one that does not close within the tag.
    if (close >= end) {
      break;
    }
    // Both quotes are kept: the first part ends with the opening one and the rest starts with the
    // closing one. Thus level='asInvoker' becomes level='highestAvailable'.
    std::string out(manifest.substr(0, p + 1));
    out += level;
    out += manifest.substr(close);
    return out;
  }
  throw Failure(what + ": its manifest's requestedExecutionLevel element has no level attribute");
}

std::vector<std::uint8_t> EditedStub(std::span<const std::uint8_t> stub, const ResourceEdits& edits,
                                     const std::string& stubWhat) {
  if (!edits.Any()) {
    // Without edits the stub is copied byte for byte and its resources are never read.
    return {stub.begin(), stub.end()};
  }
  // The inputs first: a bad icon or setting is reported as such even when
  // the stub would be refused too.
  std::vector<pe::Resource> icons;
  if (edits.IconPath) {
    const io::FileBytes ico = io::ReadWholeFile(*edits.IconPath);
    icons = IconResources(ico, *edits.IconPath);
  }
  const std::vector<std::uint8_t> version =
      edits.VersionInfo.empty() ? std::vector<std::uint8_t>{} : VersionResource(edits.VersionInfo);

  std::vector<pe::Resource> resources = pe::ReadResources(stub, stubWhat);
  // Removes every resource of a numbered type, whatever its name or language. Types given by text
  // are kept, even if their Id field happens to be equal.
  const auto drop = [&](std::uint16_t type) {
    std::erase_if(resources, [&](const pe::Resource& r) { return r.Type.Text.empty() && r.Type.Id == type; });
  };
  if (edits.IconPath) {
    // The stub's own icons go: the package's group is then the first one,
    // the one Explorer shows.
    drop(pe::kIconType);
    // Images and groups must go together: the new images are numbered from 1 and could otherwise
    // clash with the stub's, and an old group would list images that are gone.
    drop(pe::kGroupIconType);
    resources.insert(resources.end(), icons.begin(), icons.end());
  }
  // version is empty only when no setting was given, since VersionResource always returns at least
  // the fixed part.
  if (!version.empty()) {
    drop(pe::kVersionType);
    resources.push_back(NewResource(pe::kVersionType, 1, version));
  }
  if (edits.ExecutionLevel) {
    // The iterator points into resources, so nothing may be added or removed between this search
    // and the assignment below.
    const auto manifest = std::find_if(resources.begin(), resources.end(), [](const pe::Resource& r) {
      return r.Type.Text.empty() && r.Type.Id == pe::kManifestType && r.Name.Text.empty() && r.Name.Id == 1;
    });
    if (manifest == resources.end()) {
      throw Failure(stubWhat + ": has no manifest (resource 1 of type 24) whose execution level could be set");
    }
    const std::string text(manifest->Data.begin(), manifest->Data.end());
    const std::string changed = WithExecutionLevel(text, *edits.ExecutionLevel, stubWhat);
    // The entry is edited in place and keeps its id and language; only its data changes, and its
    // length may change with it.
    manifest->Data.assign(changed.begin(), changed.end());
  }
  // The list must be complete here: it holds the stub's untouched resources as well as the new
  // ones.
  return pe::WithResources(stub, resources, stubWhat);
}

} // namespace sepack
