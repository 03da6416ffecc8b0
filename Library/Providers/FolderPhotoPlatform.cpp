/*
 * Plays a photo library out of a folder: the constructor reads a JSON description into assets and
 * resources, and fetches, data requests and deletions are then answered from that state. `mutex_`
 * guards what can change after loading. A request takes its `Job` under the lock and then does its
 * file work on a worker thread without it, so handlers and completions run unlocked and may call
 * back in. Files are reached from the descriptor `root_`, one path component at a time. A deletion
 * writes the new description first, then drops the assets from memory, and moves their files aside
 * last. The destructor raises `stopping_`, wakes the waits and joins the workers.
 */
#include "Providers/FolderPhotoPlatform.hpp"
#include "Platform/SystemErrorText.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "Core/Models.hpp"
#include "Platform/CheckedPath.hpp"
#include "Platform/ReadOnlyFile.hpp"

namespace orrin {

namespace fs = std::filesystem;
using json = nlohmann::json;
using PhotoPlatform::Error;

namespace {

// --- Errors as the platform reports them ----------------------------------------

constexpr std::string_view posixErrorDomain = "NSPOSIXErrorDomain";
constexpr std::int64_t accessDeniedCode = 3311;
constexpr std::int64_t fileExistsCode = 516;        // NSFileWriteFileExistsError
constexpr std::int64_t fileWriteUnknownCode = 512;  // NSFileWriteUnknownError
constexpr std::int64_t urlNotConnectedCode = -1009;

Error photosError(std::int64_t code, std::string description) {
  return {std::string(PhotoPlatform::photosErrorDomain), code, std::move(description)};
}
Error cancelledError() { return photosError(PhotoPlatform::userCancelledCode, "Der Vorgang wurde abgebrochen."); }
Error missingError() {
  return photosError(PhotoPlatform::resourceMissingCode, "Die Ressource ist nicht mehr vorhanden.");
}
Error networkRequiredError() {
  return photosError(PhotoPlatform::networkAccessRequiredCode, "Für diese Ressource ist Netzwerkzugriff nötig.");
}
Error accessDeniedError() { return photosError(accessDeniedCode, "Kein Zugriff auf die Mediathek."); }
// `what` is the step that failed and goes before the system's text, as in "Lesen: ...".
Error posixError(int code, std::string_view what) {
  return {std::string(posixErrorDomain), code, std::string(what) + ": " + systemErrorText(code)};
}

// --- Reading the description ----------------------------------------------------

/// A problem of the description; the constructor turns it into OrrinError.
class Invalid : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Typed access to the members of one JSON object, with German errors that
/// name the place (`where`) and the key. Null counts as absent.
struct Fields {
  // Only a reference: the JSON has to outlive the `Fields`. In `load` they point into the local
  // `document`, which is therefore moved away only after the last of them is done.
  const json& object;
  std::string where;

  // With `where` = "Asset 3" and key "type", the problem "fehlt" reads: Asset 3: „type“ fehlt.
  [[noreturn]] void fail(std::string_view key, std::string_view problem) const {
    throw Invalid(where + ": „" + std::string(key) + "“ " + std::string(problem));
  }
  const json* find(std::string_view key) const {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
  }
  std::optional<std::int64_t> integer(std::string_view key, std::int64_t minimum = 0) const {
    const json* v = find(key);
    if (!v) return std::nullopt;
    // The JSON library keeps non-negative integers as unsigned, so 9223372036854775808 counts as
    // an integer and would turn negative in `get<std::int64_t>`. The upper bound is therefore
    // tested on the unsigned value first. A number such as 1.0 is a float and is refused.
    const bool fits = v->is_number_integer() &&
                      (!v->is_number_unsigned() ||
                       v->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    // `fits` comes first, so the conversion is not tried on a text or a list. The lowest possible
    // minimum means "no lower bound" and picks the shorter message.
    if (!fits || v->get<std::int64_t>() < minimum)
      fail(key, minimum == std::numeric_limits<std::int64_t>::min()
                    ? "muss eine ganze Zahl sein"
                    : "muss eine ganze Zahl ab " + std::to_string(minimum) + " sein");
    return v->get<std::int64_t>();
  }
  std::optional<std::uint64_t> bits(std::string_view key) const {
    const json* v = find(key);
    if (!v) return std::nullopt;
    // Takes the full unsigned 64-bit range, which `integer` would cut at the signed maximum; -1
    // and 2.0 are both refused.
    if (!v->is_number_unsigned()) fail(key, "muss eine ganze Zahl ab 0 sein");
    return v->get<std::uint64_t>();
  }
  std::optional<double> number(std::string_view key) const {
    const json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_number()) fail(key, "muss eine Zahl sein");
    return v->get<double>();
  }
  std::optional<std::string> text(std::string_view key) const {
    const json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) fail(key, "muss ein Text sein");
    return v->get<std::string>();
  }
  std::string requiredText(std::string_view key) const {
    auto value = text(key);
    if (!value) fail(key, "fehlt");
    return *value;
  }
  // Absent and false give the same answer. A caller that has to tell them apart asks `find` first,
  // as `load` does for "confirmDeletion".
  bool flag(std::string_view key) const {
    const json* v = find(key);
    if (v && !v->is_boolean()) fail(key, "muss true oder false sein");
    return v && v->get<bool>();
  }
  // Null when the key is absent; the loops over optional lists in `load` test the pointer in their
  // condition.
  const json* list(std::string_view key) const {
    const json* v = find(key);
    if (v && !v->is_array()) fail(key, "muss eine Liste sein");
    return v;
  }
};

// Hands back its own argument after the check, so the result lives as long as the JSON passed in.
const json& object(const json& value, const std::string& where) {
  if (!value.is_object()) throw Invalid(where + " ist kein JSON-Objekt");
  return value;
}

/// A raw status: a number, or one of the status names.
int statusOf(const Fields& fields, std::string_view key, int fallback) {
  // The position in this table is the raw status: "authorized" is 3 and "limited" is 4, the two
  // values `readable` accepts.
  static constexpr std::array<std::string_view, 5> names{"notDetermined", "restricted", "denied", "authorized",
                                                         "limited"};
  const json* v = fields.find(key);
  if (!v) return fallback;
  if (v->is_string()) {
    const auto it = std::find(names.begin(), names.end(), v->get<std::string>());
    if (it == names.end()) fields.fail(key, "ist kein bekannter Status");
    return static_cast<int>(it - names.begin());
  }
  const auto fits = [](std::int64_t n) {
    return n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max();
  };
  // The unsigned test has to come before `fits`: 18446744073709551615 would convert to -1 as a
  // signed number and pass the range check. Negative numbers and numbers above 4 are accepted as
  // raw statuses.
  if (!v->is_number_integer() || (v->is_number_unsigned() && v->get<std::uint64_t>() > 0x7FFFFFFFu) ||
      !fits(v->get<std::int64_t>()))
    fields.fail(key, "muss eine ganze Zahl oder ein Statusname sein");
  return static_cast<int>(v->get<std::int64_t>());
}

// The caller must have found a non-null "error" already, since the pointer is used untested;
// `faultOf` does so. A name reuses the `Fault` factories, so a scripted error equals the one set
// from code; an object spells out domain and code itself.
Error faultError(const Fields& fields) {
  const json* v = fields.find("error");
  if (v->is_string()) {
    const auto name = v->get<std::string>();
    if (name == "network") return *FolderPhotoPlatform::Fault::networkFailure().error;
    if (name == "url") return *FolderPhotoPlatform::Fault::urlFailure().error;
    if (name == "missing") return *FolderPhotoPlatform::Fault::missing().error;
    if (name == "cancelled") return *FolderPhotoPlatform::Fault::systemCancelled().error;
    fields.fail("error", "ist keiner von network, url, missing, cancelled");
  }
  const Fields error{object(*v, fields.where + ", „error“"), fields.where + ", „error“"};
  // Codes may be negative, as `urlNotConnectedCode` is, so no lower bound applies.
  const auto code = error.integer("code", std::numeric_limits<std::int64_t>::min());
  if (!code) error.fail("code", "fehlt");
  return {error.requiredText("domain"), *code, error.text("description").value_or("")};
}

// The first part is the attempt the fault is meant for; empty means that `load` stores it as the
// resource's `everyFault`. Attempts start at 1 because `takeJob` counts a request before it looks
// up the fault.
std::pair<std::optional<int>, FolderPhotoPlatform::Fault> faultOf(const Fields& fields) {
  FolderPhotoPlatform::Fault fault;
  if (fields.find("error")) fault.error = faultError(fields);
  // `integer` has already refused negative values, so the cast keeps the number.
  if (auto bytes = fields.integer("deliverBytes")) fault.deliverBytes = static_cast<std::uint64_t>(*bytes);
  fault.delay = std::chrono::milliseconds(fields.integer("delayMs").value_or(0));
  const auto attempt = fields.integer("attempt", 1);
  if (attempt && *attempt > std::numeric_limits<int>::max()) fields.fail("attempt", "ist zu groß");
  return {attempt ? std::optional<int>(static_cast<int>(*attempt)) : std::nullopt, fault};
}

// --- Files beneath the library folder ---------------------------------------------

struct Opened {
  // Empty when the open failed. `error` then holds the errno value, and at most one of the two
  // members after it says more about the cause.
  FileDescriptor fd;
  int error = 0;
  bool symlink = false;
  std::string notRegular;  ///< the text when the name leads to no regular file
};

// Asked only after an open has failed, to explain the failure; what keeps links out is O_NOFOLLOW
// in the open itself. A name that cannot be examined counts as no link.
bool isSymlink(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

/// Opens the folder `rel` (already checked by joinChecked) beneath the
/// folder `root`, one component at a time and without following any
/// symbolic link, so that neither a link in the data path nor one swapped
/// in later leads outside.
Opened openBeneath(int root, std::string_view rel) {
  // Owns the folder reached so far. `root` belongs to the caller and is only borrowed.
  FileDescriptor dir;
  int current = root;
  std::size_t start = 0;
  while (true) {
    // For "2024/07" the slash is at 4, so "2024" is opened from `root` and `start` becomes 5. No
    // further slash is found, "07" is the last part, and its descriptor is returned.
    const auto slash = rel.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string part(rel.substr(start, last ? std::string_view::npos : slash - start));
    const int fd = ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      Opened out;
      // Kept before `isSymlink` runs, whose own system call may change errno. The code alone would
      // not do: with O_DIRECTORY, a link and a plain file can both give ENOTDIR.
      out.error = errno;
      out.symlink = isSymlink(current, part);
      return out;
    }
    if (last) return {FileDescriptor(fd)};
    // The parent's descriptor is given up only once its child is open; `current` must then be
    // taken from the new owner.
    dir = FileDescriptor(fd);
    current = dir.get();
    start = slash + 1;
  }
}

/// Opens the file `rel` beneath `root` for reading: its folders as
/// `openBeneath` does, the file itself as every reader does. `url` names it
/// in the error.
Opened openData(int root, std::string_view rel, const fs::path& url) {
  // For "a/b.jpg" the slash is at 1: the folder is "a" and the name "b.jpg". Without a slash the
  // file lies directly in `root`.
  const auto slash = rel.rfind('/');
  Opened folder;
  if (slash != std::string_view::npos) {
    folder = openBeneath(root, rel.substr(0, slash));
    // Passed on unchanged, so a link among the folders looks to the caller just like a link in
    // place of the file.
    if (!folder.fd) return folder;
  }
  // `folder` has to stay alive until the file is open, since `parent` only borrows its descriptor.
  const int parent = folder.fd ? folder.fd.get() : root;
  const std::string name(rel.substr(slash == std::string_view::npos ? 0 : slash + 1));
  Opened out;
  try {
    out.fd = openRegularForReadingAt(parent, name, url);
  } catch (const NotRegularFileError& e) {
    // Kept apart from other failures so that `load` and `openFailure` can hand this text on as it
    // is.
    out.error = e.code().value();
    out.notRegular = e.what();
  } catch (const std::system_error& e) {
    out.error = e.code().value();
    out.symlink = isSymlink(parent, name);
  }
  return out;
}

/// What a request for data that did not open completes with.
Error openFailure(const Opened& opened) {
  // A link where a file should be counts as missing whatever the error code, so this test stands
  // before the others.
  if (opened.error == ENOENT || opened.symlink) return missingError();
  if (!opened.notRegular.empty()) return {std::string(posixErrorDomain), opened.error, opened.notRegular};
  return posixError(opened.error, "Öffnen");
}

void checkDataPath(const fs::path& folder, int root, const std::string& rel, const std::string& where) {
  const std::string quoted = "Datenpfad „" + rel + "“";
  // This check must come before the open: `openBeneath` takes the components as they are, and ".."
  // would lead it out of the library folder.
  if (!joinChecked(folder, rel)) throw Invalid(where + ": " + quoted + " ist absolut, leer oder enthält „..“");
  // Opened only as a test; the descriptor closes on return, and each request opens the file again.
  const Opened opened = openData(root, rel, folder / rel);
  if (opened.fd) return;
  // Asked before the codes below, because a link in place of a folder can arrive as ENOTDIR and
  // would then be reported as a file that is not regular.
  if (opened.symlink || opened.error == ELOOP)
    throw Invalid(where + ": " + quoted + " führt über einen symbolischen Link");
  if (opened.error == ENOENT) throw Invalid(where + ": " + quoted + ": Datei fehlt");
  if (opened.error == EINVAL || opened.error == ENOTDIR)
    throw Invalid(where + ": " + quoted + " ist keine reguläre Datei");
  throw Invalid(where + ": " + quoted + " nicht lesbar (" + systemErrorText(opened.error) + ")");
}

// Returns what one read gives, which may be less than `size`: 0 at the end of the file, negative
// with errno set on failure. Only an interruption by a signal is retried.
ssize_t readSome(int fd, std::byte* buffer, std::size_t size) {
  while (true) {
    const auto n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// One write may take only part of the data. If 6 of 10 bytes go out, the next round starts at byte
// 6 with 4 left. After false, errno still holds the reason.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const auto n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int renameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
  if (::syscall(SYS_renameat2, fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
  // Only these two codes lead to the fallback, as they can mean that the flag or the call is not
  // supported. Others go back to the caller with errno intact; `moveAside` needs EEXIST to try its
  // next name.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without the flag: a hard link never replaces either.
  if (::linkat(fromDir, from, toDir, to, 0) != 0) return -1;
  ::unlinkat(fromDir, from, 0);
  return 0;
}

/// "name.ext", then "name 2.ext", "name 3.ext", ...
std::string numberedName(const std::string& name, int number) {
  // The number goes before the last dot: "IMG.1.jpg" with 2 gives "IMG.1 2.jpg". A leading dot
  // starts no extension, so ".hidden" with 3 gives ".hidden 3".
  if (number < 2) return name;
  const auto dot = name.rfind('.');
  const auto cut = dot == std::string::npos || dot == 0 ? name.size() : dot;
  return name.substr(0, cut) + " " + std::to_string(number) + name.substr(cut);
}

// --- Fetch results ----------------------------------------------------------------

class SnapshotResult final : public PhotoPlatform::FetchResult {
 public:
  // Holds copies, so a result stays as it was fetched even when its assets are deleted later;
  // their handles then match nothing stored any more.
  explicit SnapshotResult(std::vector<PhotoPlatform::Asset> assets) : assets_(std::move(assets)) {}

  std::int64_t count() const override { return static_cast<std::int64_t>(assets_.size()); }
  std::vector<PhotoPlatform::Asset> objectsAt(std::int64_t begin, std::int64_t end) const override {
    // The range is half-open: of three assets, (1, 3) gives the second and third, and (3, 3) gives
    // an empty list.
    if (begin < 0 || end < begin || end > count()) throw std::out_of_range("Index außerhalb des Abrufergebnisses");
    return {assets_.begin() + begin, assets_.begin() + end};
  }
  std::optional<PhotoPlatform::Asset> firstObject() const override {
    if (assets_.empty()) return std::nullopt;
    return assets_.front();
  }

 private:
  std::vector<PhotoPlatform::Asset> assets_;
};

}  // namespace

// --- Faults -------------------------------------------------------------------------

FolderPhotoPlatform::Fault FolderPhotoPlatform::Fault::networkFailure() {
  // The members are error, deliverBytes and delay. An error without a byte count makes
  // `streamData` deliver nothing before it fails.
  return {photosError(PhotoPlatform::networkErrorCode, "Netzwerkfehler beim Laden aus iCloud."), {}, {}};
}
FolderPhotoPlatform::Fault FolderPhotoPlatform::Fault::urlFailure() {
  return {Error{std::string(PhotoPlatform::urlErrorDomain), urlNotConnectedCode,
                "Die Internetverbindung scheint offline zu sein."},
          {},
          {}};
}
FolderPhotoPlatform::Fault FolderPhotoPlatform::Fault::missing() { return {missingError(), {}, {}}; }
FolderPhotoPlatform::Fault FolderPhotoPlatform::Fault::systemCancelled() { return {cancelledError(), {}, {}}; }
// There is no error here, so the request stops after at most this many bytes and still completes
// as a success.
FolderPhotoPlatform::Fault FolderPhotoPlatform::Fault::shortDelivery(std::uint64_t bytes) { return {{}, bytes, {}}; }
FolderPhotoPlatform::Fault FolderPhotoPlatform::Fault::delayed(std::chrono::milliseconds delay) {
  // `requestData` waits after its last piece, `writeData` before it creates the destination.
  return {{}, {}, delay};
}

// --- Loading ------------------------------------------------------------------------

FolderPhotoPlatform::FolderPhotoPlatform(fs::path folder, std::size_t pieceSize)
    : folder_(std::move(folder)), pieceSize_(std::max<std::size_t>(pieceSize, 1)) {
  // Findings of our own checks and errors of the JSON library both leave as `sourceUnavailable`
  // naming the folder. No worker has been started by then, so there is no thread to stop.
  try {
    load();
  } catch (const Invalid& e) {
    throw OrrinError::sourceUnavailable("Fotomediathek " + folder_.string() + ": " + e.what());
  } catch (const json::exception& e) {  // a check above missed a type: still the description's fault
    throw OrrinError::sourceUnavailable("Fotomediathek " + folder_.string() + ": " + std::string(descriptionFileName) +
                                        " ist ungültig (" + e.what() + ")");
  }
}

// Runs without the lock, because no other thread knows the object before its constructor ends.
void FolderPhotoPlatform::load() {
  // Stays open for the object's whole life: requests, saving and moving aside start from this
  // descriptor, so they keep to the same folder even if it is renamed meanwhile.
  root_ = FileDescriptor(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_) throw Invalid(std::string("Ordner nicht lesbar (") + systemErrorText(errno) + ")");
  const std::string file(descriptionFileName);
  const Opened description = openData(root_.get(), file, folder_ / file);
  // Comes before the plain test of the descriptor, which is empty in this case too but would give
  // a less exact message.
  if (!description.notRegular.empty()) throw Invalid(description.notRegular);
  if (!description.fd)
    throw Invalid(file + (description.symlink ? " ist ein symbolischer Link"
                                              : " fehlt oder ist nicht lesbar (" +
                                                    std::string(systemErrorText(description.error)) + ")"));
  std::string text;
  std::array<char, 65536> buffer{};
  // Declared outside the loop because its last value tells the end of the file (0) from a failed
  // read (negative).
  ssize_t n;
  while ((n = readSome(description.fd.get(), reinterpret_cast<std::byte*>(buffer.data()), buffer.size())) > 0)
    text.append(buffer.data(), static_cast<std::size_t>(n));
  if (n < 0) throw Invalid(file + " nicht lesbar (" + systemErrorText(errno) + ")");

  json document;
  try {
    document = json::parse(text);
  } catch (const json::exception& e) {
    throw Invalid(file + " ist kein gültiges JSON (" + e.what() + ")");
  }
  const Fields top{object(document, file), file};
  // Without "access" both members keep their initial values. Within it, a key left out means 3,
  // authorized.
  if (const json* access = top.find("access")) {
    const Fields fields{object(*access, file + ", „access“"), file + ", „access“"};
    status_ = statusOf(fields, "status", 3);
    promptAnswer_ = statusOf(fields, "promptAnswer", 3);
  }
  // Read only when present, since `flag` would turn a missing key into false and overwrite the
  // value `confirm_` already has.
  if (top.find("confirmDeletion")) confirm_ = top.flag("confirmDeletion");

  const json* assets = top.list("assets");
  if (!assets) top.fail("assets", "fehlt");
  // Scripting calls and fetches name an asset by its identifier alone, so a second asset with the
  // same one is refused here.
  std::unordered_set<std::string> identifiers;
  for (std::size_t i = 0; i < assets->size(); ++i) {
    const std::string where = file + ", Asset " + std::to_string(i + 1);
    const Fields fields{object((*assets)[i], where), where};
    StoredAsset asset;
    // The whole JSON object is kept, so that `saveDescription` writes back keys this code does not
    // read.
    asset.description = (*assets)[i];
    auto& info = asset.info;
    // Assets and resources draw from the same counter, so a handle of one kind is not also used
    // for the other.
    info.handle = nextHandle_++;
    info.localIdentifier = fields.requiredText("localIdentifier");
    if (info.localIdentifier.empty()) fields.fail("localIdentifier", "ist leer");
    if (!identifiers.insert(info.localIdentifier).second) fields.fail("localIdentifier", "kommt doppelt vor");
    // From here on messages name the asset by its identifier as well as by its position.
    const Fields named{fields.object, where + " (" + info.localIdentifier + ")"};
    info.creationDate = named.number("creationDate");
    info.modificationDate = named.number("modificationDate");
    info.pixelWidth = named.integer("pixelWidth").value_or(0);
    info.pixelHeight = named.integer("pixelHeight").value_or(0);
    info.mediaType = named.integer("mediaType", std::numeric_limits<std::int64_t>::min()).value_or(0);
    info.mediaSubtypes = named.bits("mediaSubtypes").value_or(0);
    info.burstIdentifier = named.text("burstIdentifier");
    info.representsBurst = named.flag("representsBurst");
    info.hasAdjustments = named.flag("hasAdjustments");
    asset.hidden = named.flag("hidden");

    const json* resources = named.list("resources");
    for (std::size_t r = 0; resources && r < resources->size(); ++r) {
      const std::string place = named.where + ", Ressource " + std::to_string(r + 1);
      const Fields res{object((*resources)[r], place), place};
      StoredResource resource;
      resource.info.handle = nextHandle_++;
      resource.info.assetLocalIdentifier = info.localIdentifier;
      const auto type = res.integer("type", std::numeric_limits<std::int64_t>::min());
      if (!type) res.fail("type", "fehlt");
      resource.info.type = *type;
      resource.info.originalFilename = res.requiredText("originalFilename");
      resource.info.uniformTypeIdentifier = res.requiredText("uti");
      // Looked up in the object itself, not through `find`, so an explicit null reaches the
      // assignment too instead of counting as absent. No check of the value's type is made at this
      // point.
      if (const auto size = res.object.find("fileSize"); size != res.object.end()) resource.info.fileSize = *size;
      resource.dataPath = res.text("data");
      // A bad path fails the loading with the place named, not some later request.
      if (resource.dataPath) checkDataPath(folder_, root_.get(), *resource.dataPath, place);
      resource.cloudOnly = res.flag("cloudOnly");
      const json* faults = res.list("faults");
      for (std::size_t f = 0; faults && f < faults->size(); ++f) {
        const std::string at = place + ", Störung " + std::to_string(f + 1);
        auto [attempt, fault] = faultOf(Fields{object((*faults)[f], at), at});
        // With an attempt, the fault applies to that request alone; without one, to those that
        // have no entry of their own. Of several entries for the same attempt the last one counts.
        if (attempt)
          resource.faults[*attempt] = fault;
        else
          resource.everyFault = fault;
      }
      asset.resources.push_back(std::move(resource));
    }
    assets_.push_back(std::move(asset));
  }
  // Moved only now, because `assets` and the `Fields` point into it. What remains after the erase
  // is the frame of top-level keys that `saveDescription` fills with the assets again.
  document_ = std::move(document);
  document_.erase("assets");
}

FolderPhotoPlatform::~FolderPhotoPlatform() {
  {
    // Set under the lock, so a worker that has just tested its condition in `wait` cannot fall
    // asleep past the notification.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // A completion may still start requests while we join; their workers see
  // `stopping_` and end at once.
  while (true) {
    // Taken out of the member and joined without the lock, since a worker needs the lock to
    // finish. The loop repeats until no new workers have been added meanwhile.
    std::vector<Worker> workers;
    {
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    if (workers.empty()) break;
    for (auto& worker : workers) {
      // Dropped from inside one of our own callbacks: that thread touches
      // nothing of ours any more once the callback returned.
      if (worker.thread.get_id() == std::this_thread::get_id())
        worker.thread.detach();
      else
        worker.thread.join();
    }
  }
}

// --- Scripting and observing ---------------------------------------------------------

void FolderPhotoPlatform::setAuthorizationStatus(int status) {
  std::lock_guard lock(mutex_);
  // Counts from the next call on; a request that already has its job carries on with it.
  status_ = status;
}

void FolderPhotoPlatform::setPromptAnswer(int status) {
  std::lock_guard lock(mutex_);
  // Used only by a `requestAuthorization` that finds the status at 0, not determined.
  promptAnswer_ = status;
}

void FolderPhotoPlatform::setConfirmationAnswer(bool confirm) {
  std::lock_guard lock(mutex_);
  confirm_ = confirm;
}

void FolderPhotoPlatform::setFault(const std::string& assetID, std::int64_t type, const std::string& fileName,
                                   std::optional<int> attempt, Fault fault) {
  // `attempt` counts from the resource's first request, including those already made: after two
  // requests, 3 means the next one, and a fault for 1 or 2 is not reached any more.
  std::lock_guard lock(mutex_);
  StoredResource* resource = findResource(assetID, type, fileName);
  // A mistyped name throws here; otherwise the scripted fault would silently never occur.
  if (!resource) throw std::invalid_argument("Unbekannte Ressource: " + assetID + "/" + fileName);
  if (attempt)
    resource->faults[*attempt] = std::move(fault);
  else
    resource->everyFault = std::move(fault);
}

int FolderPhotoPlatform::promptCount() const {
  std::lock_guard lock(mutex_);
  return prompts_;
}

int FolderPhotoPlatform::confirmationCount() const {
  std::lock_guard lock(mutex_);
  return confirmations_;
}

int FolderPhotoPlatform::requestCount(const std::string& assetID, std::int64_t type,
                                      const std::string& fileName) const {
  std::lock_guard lock(mutex_);
  // The lookup changes nothing; the cast lets this const method share it with the callers that do
  // modify the resource.
  const auto* resource = const_cast<FolderPhotoPlatform*>(this)->findResource(assetID, type, fileName);
  return resource ? resource->requests : 0;
}

std::size_t FolderPhotoPlatform::pendingRequests() const {
  std::lock_guard lock(mutex_);
  // Covers data requests and writes, not deletions or authorization. The count falls just before a
  // completion is called, so a completion no longer sees its own request in it.
  return pending_;
}

// --- Lookup ---------------------------------------------------------------------------

FolderPhotoPlatform::StoredResource* FolderPhotoPlatform::findResource(std::int64_t handle) {
  // The pointer leads into `assets_` and holds only while the caller keeps `mutex_`, because a
  // deletion replaces the vector.
  for (auto& asset : assets_)
    for (auto& resource : asset.resources)
      if (resource.info.handle == handle) return &resource;
  return nullptr;
}

FolderPhotoPlatform::StoredResource* FolderPhotoPlatform::findResource(const std::string& assetID, std::int64_t type,
                                                                       const std::string& fileName) {
  for (auto& asset : assets_) {
    if (asset.info.localIdentifier != assetID) continue;
    // Where type and file name both occur twice in an asset, the first in the description's order
    // is taken.
    for (auto& resource : asset.resources)
      if (resource.info.type == type && resource.info.originalFilename == fileName) return &resource;
  }
  return nullptr;
}

// Accepts authorized (3) and limited (4). Callers hold `mutex_`, as the status can be changed from
// other threads.
bool FolderPhotoPlatform::readable() const { return status_ == 3 || status_ == 4; }

// --- Authorization --------------------------------------------------------------------

int FolderPhotoPlatform::authorizationStatus(int /*accessLevel*/) {
  std::lock_guard lock(mutex_);
  return status_;
}

void FolderPhotoPlatform::requestAuthorization(int /*accessLevel*/, PhotoPlatform::StatusHandler handler) {
  int status;
  {
    std::lock_guard lock(mutex_);
    // Only an undetermined status asks. The answer becomes the status, so a further request counts
    // no prompt unless that answer was itself 0.
    if (status_ == 0) {
      ++prompts_;
      status_ = promptAnswer_;
    }
    status = status_;
  }
  // The status is a copy taken under the lock, and the handler gets it on a worker thread, not
  // inside this call.
  spawn([handler = std::move(handler), status] { handler(status); });
}

// --- Fetching ---------------------------------------------------------------------------

std::vector<PhotoPlatform::Asset> FolderPhotoPlatform::snapshot(const std::vector<const StoredAsset*>& assets,
                                                                const PhotoPlatform::FetchOptions& options) const {
  std::vector<PhotoPlatform::Asset> out;
  for (const StoredAsset* asset : assets) {
    if (asset->hidden && !options.includeHiddenAssets) continue;
    // An asset in a burst that does not represent it; the representative passes without the
    // option.
    const bool burstMember = asset->info.burstIdentifier && !asset->info.representsBurst;
    if (burstMember && !options.includeAllBurstAssets) continue;
    out.push_back(asset->info);
  }
  // Without a key the order of the description stays.
  if (!options.sortKey) return out;
  using Key = std::optional<Date> PhotoPlatform::Asset::*;
  Key key;
  if (*options.sortKey == "creationDate")
    key = &PhotoPlatform::Asset::creationDate;
  else if (*options.sortKey == "modificationDate")
    key = &PhotoPlatform::Asset::modificationDate;
  else
    throw std::invalid_argument("Unbekannter Sortierschlüssel: " + *options.sortKey);
  // An absent date sorts before every date, as nil does on the platform.
  std::stable_sort(out.begin(), out.end(), [&](const PhotoPlatform::Asset& a, const PhotoPlatform::Asset& b) {
    // Descending swaps the operands instead of negating the result, which keeps the comparison
    // strict as the sort requires and leaves equal dates in their former order. Dates 5, none, 3
    // become none, 3, 5 ascending and 5, 3, none descending.
    return options.ascending ? a.*key < b.*key : b.*key < a.*key;
  });
  return out;
}

std::shared_ptr<const PhotoPlatform::FetchResult> FolderPhotoPlatform::fetchAssets(
    const PhotoPlatform::FetchOptions& options) {
  std::lock_guard lock(mutex_);
  // Without access the list stays empty and the caller gets an empty result, not an error. The
  // pointers are good only under this lock; `snapshot` copies what they point to.
  std::vector<const StoredAsset*> all;
  if (readable())
    for (const auto& asset : assets_) all.push_back(&asset);
  return std::make_shared<SnapshotResult>(snapshot(all, options));
}

std::shared_ptr<const PhotoPlatform::FetchResult> FolderPhotoPlatform::fetchAssetsWithLocalIdentifiers(
    const std::vector<std::string>& localIdentifiers, const PhotoPlatform::FetchOptions& options) {
  // As a set, the list loses its order and its duplicates: the result follows the library's order,
  // holds an asset once and leaves out unknown identifiers.
  const std::unordered_set<std::string> wanted(localIdentifiers.begin(), localIdentifiers.end());
  std::lock_guard lock(mutex_);
  std::vector<const StoredAsset*> found;
  if (readable())
    for (const auto& asset : assets_)
      if (wanted.contains(asset.info.localIdentifier)) found.push_back(&asset);
  return std::make_shared<SnapshotResult>(snapshot(found, options));
}

std::vector<PhotoPlatform::Resource> FolderPhotoPlatform::assetResources(const PhotoPlatform::Asset& asset) {
  std::lock_guard lock(mutex_);
  std::vector<PhotoPlatform::Resource> out;
  if (!readable()) return out;
  for (const auto& stored : assets_) {
    // Compared by handle, so an asset from an older result that has since been deleted gives an
    // empty list.
    if (stored.info.handle != asset.handle) continue;
    for (const auto& resource : stored.resources) out.push_back(resource.info);
  }
  return out;
}

// --- Requests -----------------------------------------------------------------------------

void FolderPhotoPlatform::spawn(std::function<void()> work) {
  // Shared by the thread and its `Worker` entry, so the flag outlives whichever goes first, even a
  // backend destroyed inside a completion. Callers must have released `mutex_`, which is taken
  // here.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  // Finished workers only set their flag after the work; joining them here
  // keeps the list short without waiting.
  std::erase_if(workers_, [](Worker& worker) {
    // A worker that gets here from its own callback finds its flag still false, so it does not try
    // to join itself.
    if (!worker.done->load()) return false;
    worker.thread.join();
    return true;
  });
  workers_.push_back(Worker{std::thread([work = std::move(work), done] {
                              work();
                              done->store(true);
                            }),
                            done});
}

FolderPhotoPlatform::Job FolderPhotoPlatform::takeJob(const PhotoPlatform::Resource& resource,
                                                      const PhotoPlatform::RequestOptions& options) {
  // Runs with `mutex_` held by the caller and copies what the worker needs, because pointers into
  // `assets_` do not outlast the lock.
  Job job;
  StoredResource* stored = findResource(resource.handle);
  // Counted before any refusal, so a refused request uses up an attempt number too. The first
  // request is attempt 1.
  const int attempt = stored ? ++stored->requests : 0;
  // The order decides what is reported when several reasons apply: no access, then no data, then
  // no network.
  if (!readable()) {
    job.refusal = accessDeniedError();
    return job;
  }
  if (!stored || !stored->dataPath) {
    job.refusal = missingError();
    return job;
  }
  if (stored->cloudOnly && !options.networkAccessAllowed) {
    job.refusal = networkRequiredError();
    return job;
  }
  job.dataPath = *stored->dataPath;
  // An entry for this attempt wins over the general fault. With a short delivery for attempt 2 and
  // a network failure as `everyFault`, attempts 1 and 3 fail and attempt 2 delivers short.
  if (const auto it = stored->faults.find(attempt); it != stored->faults.end())
    job.fault = it->second;
  else
    job.fault = stored->everyFault;
  return job;
}

bool FolderPhotoPlatform::cancelled(PhotoPlatform::RequestID id) const {
  std::lock_guard lock(mutex_);
  const auto it = requests_.find(id);
  // Shutting down cancels whatever is running; an id that is not registered does not count as
  // cancelled.
  return stopping_ || (it != requests_.end() && it->second);
}

// True when the whole delay has passed, false when shutdown or a cancellation cut it short.
// Without an id only shutdown interrupts. The lock is free during the wait, so other calls go on.
bool FolderPhotoPlatform::wait(std::chrono::milliseconds delay, std::optional<PhotoPlatform::RequestID> id) {
  std::unique_lock lock(mutex_);
  const auto interrupted = [&] {
    if (stopping_) return true;
    if (!id) return false;
    // Looked up again on each wake-up: the notification goes to all waiting workers, and another
    // request's cancellation must not end this wait.
    const auto it = requests_.find(*id);
    return it != requests_.end() && it->second;
  };
  return !changed_.wait_for(lock, delay, interrupted);
}

PhotoPlatform::RequestID FolderPhotoPlatform::requestData(const PhotoPlatform::Resource& resource,
                                                          const PhotoPlatform::RequestOptions& options,
                                                          PhotoPlatform::DataReceived dataReceived,
                                                          PhotoPlatform::Completion completion) {
  PhotoPlatform::RequestID id;
  Job job;
  {
    std::lock_guard lock(mutex_);
    // The attempt is counted here, in the calling thread, so the order of the calls sets the
    // numbers and not the order in which workers start.
    job = takeJob(resource, options);
    // Past the wrap-around an id may still be pending: it is passed over.
    do {
      id = nextRequest_;
      nextRequest_ = nextRequest_ == std::numeric_limits<PhotoPlatform::RequestID>::max() ? 1 : nextRequest_ + 1;
    } while (requests_.contains(id));
    // False means not cancelled. The entry must exist before the worker starts and before the id
    // is returned, so that a cancellation right after this call finds it.
    requests_[id] = false;
    ++pending_;
  }
  spawn([this, id, job = std::move(job), dataReceived = std::move(dataReceived), completion = std::move(completion)] {
    auto error = job.refusal ? job.refusal : streamData(id, job, dataReceived);
    {
      std::lock_guard lock(mutex_);
      // A cancellation or shutdown overrides the outcome, even when the bytes were already
      // delivered in full. Test and removal share one lock, so a later cancellation finds no entry
      // and changes nothing.
      if (requests_[id] || stopping_) error = cancelledError();
      requests_.erase(id);
      --pending_;
    }
    // Last use of `this`: the completion may end the backend's life.
    completion(std::move(error));
  });
  return id;
}

std::optional<Error> FolderPhotoPlatform::streamData(PhotoPlatform::RequestID id, const Job& job,
                                                     const PhotoPlatform::DataReceived& dataReceived) {
  const Fault fault = job.fault.value_or(Fault{});
  // A given byte count applies with or without an error; an error alone delivers nothing;
  // otherwise the file goes out whole. With an error and a count of 100, up to 100 bytes arrive
  // and then the request fails.
  std::uint64_t left = fault.deliverBytes.value_or(fault.error ? 0 : std::numeric_limits<std::uint64_t>::max());
  // With nothing to deliver the file is not opened at all, so the scripted error is returned even
  // if the file has gone.
  if (left > 0) {
    const Opened file = openData(root_.get(), *job.dataPath, folder_ / *job.dataPath);
    if (!file.fd) return openFailure(file);
    // The constructor keeps `pieceSize_` at 1 or more; with an empty buffer a read would return 0
    // and look like the end of the file.
    std::vector<std::byte> buffer(pieceSize_);
    // Cancellation is looked at between pieces, so a piece being handed over is still completed.
    while (left > 0 && !cancelled(id)) {
      // With pieces of 4 bytes and 10 to deliver, the reads ask for 4, 4 and 2.
      const auto n = readSome(file.fd.get(), buffer.data(), std::min<std::uint64_t>(buffer.size(), left));
      if (n < 0) return posixError(errno, "Lesen");
      if (n == 0) break;
      // The buffer is used again for the next piece, so the receiver has to take what it needs
      // before it returns.
      dataReceived(buffer.data(), static_cast<std::size_t>(n));
      left -= static_cast<std::uint64_t>(n);
    }
  }
  // The result is not needed: `requestData` tests for cancellation itself before it completes.
  if (fault.delay.count() > 0) wait(fault.delay, id);
  return fault.error;
}

void FolderPhotoPlatform::cancelDataRequest(PhotoPlatform::RequestID id) {
  {
    std::lock_guard lock(mutex_);
    const auto it = requests_.find(id);
    if (it == requests_.end()) return;  // unknown or completed: nothing to end
    // Only marks the request. Its completion still comes, from the worker, with the cancelled
    // error.
    it->second = true;
  }
  changed_.notify_all();
}

void FolderPhotoPlatform::writeData(const PhotoPlatform::Resource& resource, const fs::path& destination,
                                    const PhotoPlatform::RequestOptions& options,
                                    PhotoPlatform::Completion completion) {
  // Gets no id and no entry in `requests_`, so `cancelDataRequest` cannot reach it.
  Job job;
  {
    std::lock_guard lock(mutex_);
    job = takeJob(resource, options);
    ++pending_;
  }
  spawn([this, job = std::move(job), destination, completion = std::move(completion)] {
    auto error = job.refusal ? job.refusal : writeFile(job, destination);
    {
      std::lock_guard lock(mutex_);
      // Must come before the completion, which may destroy the backend.
      --pending_;
    }
    completion(std::move(error));
  });
}

std::optional<Error> FolderPhotoPlatform::writeFile(const Job& job, const fs::path& destination) {
  const Fault fault = job.fault.value_or(Fault{});
  // The platform has no way to end a write: only shutting down cuts it short.
  if (fault.delay.count() > 0 && !wait(fault.delay, std::nullopt)) return cancelledError();
  // A scripted error ends the write before the destination is touched, even when a byte count is
  // given as well.
  if (fault.error) return fault.error;
  // Opened before the destination is created, so a missing source leaves no empty file behind.
  const Opened source = openData(root_.get(), *job.dataPath, folder_ / *job.dataPath);
  if (!source.fd) return openFailure(source);
  // O_EXCL refuses any existing name, including a link. That is also what entitles the cleanup
  // below to remove the file: past this point it is the one created here.
  FileDescriptor out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) {
    if (errno == EEXIST)
      return Error{std::string(PhotoPlatform::cocoaErrorDomain), fileExistsCode,
                   "Die Datei „" + destination.filename().string() + "“ existiert bereits."};
    return posixError(errno, "Anlegen");
  }
  // A scripted short delivery leaves a truncated file and still completes without an error.
  std::uint64_t left = fault.deliverBytes.value_or(std::numeric_limits<std::uint64_t>::max());
  std::vector<std::byte> buffer(pieceSize_);
  std::optional<Error> error;
  while (left > 0 && !error) {
    const auto n = readSome(source.fd.get(), buffer.data(), std::min<std::uint64_t>(buffer.size(), left));
    if (n == 0) break;
    if (n < 0 || !writeAll(out.get(), reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n)))
      error = posixError(errno, n < 0 ? "Lesen" : "Schreiben");
    else
      left -= static_cast<std::uint64_t>(n);
  }
  // Closed explicitly because some file systems report a failed write only at that point.
  if (!error && out.close() != 0) error = posixError(errno, "Schreiben");
  if (error) ::unlink(destination.c_str());  // our own, unfinished file
  return error;
}

std::optional<fs::path> FolderPhotoPlatform::localFile(const PhotoPlatform::Resource& resource) {
  std::string dataPath;
  {
    std::lock_guard lock(mutex_);
    const StoredResource* stored = findResource(resource.handle);
    // A cloud-only resource has no local file for the caller, though its data lies in the folder.
    // Asking here counts as no request and meets no scripted fault.
    if (!readable() || !stored || !stored->dataPath || stored->cloudOnly) return std::nullopt;
    // Copied so that the file can be opened after the lock is released.
    dataPath = *stored->dataPath;
  }
  // Handed out only when it opens as every request opens it: a regular
  // file reached without passing a symbolic link.
  if (!openData(root_.get(), dataPath, folder_ / dataPath).fd) return std::nullopt;
  return folder_ / dataPath;
}

// --- Deleting ------------------------------------------------------------------------------

void FolderPhotoPlatform::deleteAssets(std::shared_ptr<const PhotoPlatform::FetchResult> assets,
                                       PhotoPlatform::Completion completion) {
  // The handles are read in the calling thread; the worker then needs nothing from the fetch
  // result. Null and empty results both give an empty list.
  std::vector<std::int64_t> handles;
  if (assets)
    for (const auto& asset : assets->objectsAt(0, assets->count())) handles.push_back(asset.handle);
  spawn([this, handles = std::move(handles), completion = std::move(completion)] {
    std::optional<Error> error;
    std::vector<std::string> aside;
    {
      std::lock_guard lock(mutex_);
      // Access is tested first, even for an empty list. With access, an empty list completes as a
      // success and counts no confirmation.
      if (!readable()) {
        error = accessDeniedError();
      } else if (!handles.empty()) {
        ++confirmations_;
        // The description is written while the lock is held, so fetches and new requests wait and
        // see the library either before or after the deletion.
        error = confirm_ ? removeAssets(handles, aside) : cancelledError();
      }
    }
    // Done without the lock, as nothing refers to these files any more. `aside` is empty unless
    // the new description was saved.
    for (const auto& path : aside) moveAside(path);
    completion(std::move(error));
  });
}

std::optional<Error> FolderPhotoPlatform::removeAssets(const std::vector<std::int64_t>& handles,
                                                       std::vector<std::string>& aside) {
  const std::set<std::int64_t> doomed(handles.begin(), handles.end());
  std::vector<StoredAsset> kept;
  std::vector<StoredAsset> removed;
  // Copies instead of moving, because `assets_` has to stay whole if the description cannot be
  // saved.
  for (auto& asset : assets_) (doomed.contains(asset.info.handle) ? removed : kept).push_back(asset);
  // The assets were already gone: a success that writes nothing.
  if (removed.empty()) return std::nullopt;
  // Disk before memory: on failure both still hold the old set, and `aside` is empty, so no file
  // is moved.
  if (auto error = saveDescription(kept)) return error;
  assets_ = std::move(kept);

  // A data file shared with an asset that stays, stays too.
  std::set<std::string> stillUsed;
  for (const auto& asset : assets_)
    for (const auto& resource : asset.resources)
      if (resource.dataPath) stillUsed.insert(*resource.dataPath);
  // Names a file once even when several removed assets use it. If A uses x and y and B uses y,
  // deleting A moves only x; deleting both moves x and y once each.
  std::set<std::string> moved;
  for (const auto& asset : removed)
    for (const auto& resource : asset.resources)
      if (resource.dataPath && !stillUsed.contains(*resource.dataPath) && moved.insert(*resource.dataPath).second)
        aside.push_back(*resource.dataPath);
  return std::nullopt;
}

std::optional<Error> FolderPhotoPlatform::saveDescription(const std::vector<StoredAsset>& assets) {
  // Starts from the top-level keys as they were read, so statuses and answers set at run time are
  // not written.
  json document = document_;
  document["assets"] = json::array();
  for (const auto& asset : assets) document["assets"].push_back(asset.description);
  const std::string text = document.dump(2) + "\n";
  const auto failed = [](int code) {
    return Error{std::string(PhotoPlatform::cocoaErrorDomain), fileWriteUnknownCode,
                 std::string("Die Beschreibung der Mediathek konnte nicht geschrieben werden: ") + systemErrorText(code)};
  };

  // Written beside the description and renamed over it: a crash leaves the
  // old or the new description, never a torn one.
  static std::atomic<unsigned> counter{0};
  // The process id keeps two processes apart and the counter two saves within one process; O_EXCL
  // then refuses a leftover of the same name.
  const std::string temporary = "." + std::string(descriptionFileName) + "." + std::to_string(::getpid()) + "." +
                                std::to_string(counter++) + ".tmp";
  FileDescriptor out(
      ::openat(root_.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) return failed(errno);
  int code = 0;
  // The order matters: the content is synced to disk before the rename gives it the real name, so
  // that name does not lead to unwritten data after a crash. The chain stops at the first failure,
  // whose errno is read below.
  if (!writeAll(out.get(), text.data(), text.size()) || ::fsync(out.get()) != 0 || out.close() != 0 ||
      ::renameat(root_.get(), temporary.c_str(), root_.get(), std::string(descriptionFileName).c_str()) != 0) {
    // Kept before the cleanup, whose own call may change errno.
    code = errno;
    ::unlinkat(root_.get(), temporary.c_str(), 0);
    return failed(code);
  }
  ::fsync(root_.get());
  return std::nullopt;
}

void FolderPhotoPlatform::moveAside(const std::string& dataPath) {
  const auto slash = dataPath.rfind('/');
  const std::string name = slash == std::string::npos ? dataPath : dataPath.substr(slash + 1);
  Opened parent;
  if (slash != std::string::npos) parent = openBeneath(root_.get(), dataPath.substr(0, slash));
  // Negative when the folder could not be opened; tested below together with the trash folder.
  // `parent` keeps the descriptor alive for the renames.
  const int from = slash == std::string::npos ? root_.get() : parent.fd.get();

  const std::string trashName(deletedFolderName);
  ::mkdirat(root_.get(), trashName.c_str(), 0755);  // usually there already; the open below tells
  // A symbolic link under this name is refused, so deleted files stay within the library folder.
  const FileDescriptor trash(::openat(root_.get(), trashName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (from < 0 || !trash) {
    // Only logged: the asset has already left the description, so the deletion stands and the file
    // remains where it was.
    Log::orrin().error("Gelöschtes Asset: Datei nicht beiseitegelegt (" + std::string(std::strerror(errno)) +
                       "): " + dataPath);
    return;
  }
  // The first try uses the plain name. If "a.jpg" is taken there, "a 2.jpg" follows, then "a
  // 3.jpg", up to 9999.
  for (int number = 1; number < 10000; ++number) {
    const std::string target = numberedName(name, number);
    if (renameNoReplace(from, name.c_str(), trash.get(), target.c_str()) == 0) {
      ::fsync(trash.get());
      return;
    }
    // Only a taken name is worth another number; a different failure would most likely repeat.
    if (errno != EEXIST) break;
  }
  Log::orrin().error("Gelöschtes Asset: Datei nicht beiseitegelegt (" + std::string(std::strerror(errno)) +
                     "): " + dataPath);
}

}  // namespace orrin
