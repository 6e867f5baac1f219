#include "statekeep/storage.hpp"

#include "platform/utf.hpp"

namespace statekeep {

std::string Storage::text() const { return platform::make_valid_utf8(path); }

tl::expected<std::string, PersistenceError> read_storage(const Storage& storage) {
  auto bytes = platform::file_system().get().read_file(storage.path);
  if (!bytes) return tl::unexpected(PersistenceError(bytes.error()));
  return std::move(*bytes);
}

tl::expected<void, PersistenceError> write_storage(const Storage& storage, std::string_view bytes) {
  // The replacement, rather than truncating the file in place, keeps the old content whole when
  // the process dies or the disk fills mid-write, and keeps two writers from interleaving. Only
  // a folder that takes no new file has the file written in place.
  auto written = platform::replace_file(storage.path, bytes);
  if (!written) return tl::unexpected(PersistenceError(written.error().error));
  return {};
}

}  // namespace statekeep
