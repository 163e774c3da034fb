/*
 * Operations on the in-memory room list: finding a room by link or identity, adding, renaming,
 * recording the page a room's link leads to, and giving each room a folder no other room uses.
 * Folder names are compared ignoring ASCII case. Every lookup goes through room_identity, and a
 * room also answers to the page identity it learned, so a share link and the page it leads to find
 * the same room. Indices passed in are checked with at(), which throws when out of range.
 */
#include "watch/room_list.h"

#include <charconv>
#include <cstdio>
#include <utility>

#include "app/text_util.h"
#include "watch/folder_name.h"
#include "watch/room_identity.h"
#include "watch/shard.h"

namespace qz::watch {
namespace {

// Names go into one line of the rooms file and onto the console: control characters become blanks.
std::string one_line(std::string_view text) {
  std::string out;
  // Each byte below 0x20, and DEL, becomes a blank; bytes of multi-byte UTF-8 characters are at or
  // above 0x80 and pass unchanged. Blanks at either end are then trimmed, so a name made only of
  // blanks or control characters comes out empty.
  for (const char c : text) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
  std::size_t start = out.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  return out.substr(start, out.find_last_not_of(' ') - start + 1);
}

// `except` lets a room's own entry be left out, so the room does not clash with its own folder.
bool folder_taken(const RoomList& list, std::size_t except, std::string_view folder) {
  for (std::size_t i = 0; i < list.rooms.size(); ++i)
    if (i != except && app::equals_ignoring_ascii_case(list.rooms[i].folder, folder)) return true;
  return false;
}

}  // namespace

std::string Room::identity() const { return room_identity(link); }

bool Room::is(std::string_view other) const {
  // An empty string never matches, so a room with no learned page is not found by an empty
  // identity.
  return !other.empty() && (identity() == other || page == other);
}

std::optional<std::size_t> RoomList::find(std::string_view link) const {
  // The link is first cut out of any surrounding text and then reduced to its identity, in the
  // same way add_room does.
  return find_identity(room_identity(link_in_text(link)));
}

std::optional<std::size_t> RoomList::find_identity(std::string_view identity) const {
  for (std::size_t i = 0; i < rooms.size(); ++i)
    if (rooms[i].is(identity)) return i;
  return std::nullopt;
}

AddOutcome add_room(RoomList& list, std::string_view link, std::string added_at) {
  const std::string address = link_in_text(link);
  // Text with no parsable link adds nothing and returns the default outcome, kNotALink.
  if (room_identity(address).empty()) return {};
  if (const auto listed = list.find(address)) return {AddOutcome::What::kAlreadyListed, *listed};
  Room room;
  room.link = address;
  room.added = std::move(added_at);
  list.rooms.push_back(std::move(room));
  return {AddOutcome::What::kAdded, list.rooms.size() - 1};
}

std::optional<std::size_t> learn_room_page(RoomList& list, std::size_t index, std::string_view page_link) {
  const std::string page = room_identity(page_link);
  Room& room = list.rooms.at(index);
  // A page equal to this room's own identity is not stored, and room.page stays as it was.
  if (page.empty() || page == room.identity()) return std::nullopt;
  room.page = page;
  // Only the first other room answering to the page is returned; removing it is left to the
  // caller.
  for (std::size_t i = 0; i < list.rooms.size(); ++i)
    if (i != index && list.rooms[i].is(page)) return i;
  return std::nullopt;
}

void rename_room(RoomList& list, std::size_t index, std::string_view name) {
  list.rooms.at(index).name = one_line(name);
}

bool rename_room_and_folder(RoomList& list, std::size_t index, std::string_view name) {
  Room& room = list.rooms.at(index);
  const std::string new_name = one_line(name);
  if (new_name.empty()) return false;
  if (new_name == room.name) return true;
  room.name = new_name;
  if (room.folder.empty()) return true;  // never recorded: its first recording names the folder
  // The folder is cleared first so that ensure_room_folder makes a fresh one. When the new name
  // gives the same folder ignoring ASCII case (for example, a change of letter case only), the old
  // spelling is put back.
  const std::string old_folder = std::exchange(room.folder, std::string());
  // A name that makes the same folder name keeps the folder.
  if (app::equals_ignoring_ascii_case(ensure_room_folder(list, index), old_folder)) room.folder = old_folder;
  return true;
}

void name_room_from_page(RoomList& list, std::size_t index, std::string_view name) {
  if (list.rooms.at(index).name.empty()) rename_room(list, index, name);
}

const std::string& ensure_room_folder(RoomList& list, std::size_t index) {
  Room& room = list.rooms.at(index);
  if (!room.folder.empty()) return room.folder;
  std::string base = folder_name_for(room.name);
  if (base.empty()) {
    // Still unnamed (or named only with characters a file name cannot hold): the identity's hash
    // keeps it apart from every other room's.
    char hex[17];
    // Only the first 8 of the 16 hex digits are used. The same identity gives the same fallback
    // folder each time.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(stable_hash(room.identity())));
    base = "直播间_" + std::string(hex, 8);
  }
  std::string folder = base;
  // Clashes get " (2)", " (3)" and so on. The base is shortened by the suffix's length so that the
  // whole name stays within kMaxFolderCharacters.
  for (int n = 2; folder_taken(list, index, folder); ++n) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    folder = folder_name_for(base, kMaxFolderCharacters - suffix.size()) + suffix;
  }
  room.folder = folder;
  return room.folder;
}

std::optional<std::size_t> room_by_number_or_link(const RoomList& list, std::string_view which) {
  std::size_t number = 0;
  const auto [end, ec] = std::from_chars(which.data(), which.data() + which.size(), number);
  // Only text made wholly of digits counts as a number. "2" picks the second room (index 1), while
  // "0" or a number past the end gives nothing, with no link lookup. Other text, such as "2x" or a
  // link, is looked up as a link.
  if (!which.empty() && ec == std::errc() && end == which.data() + which.size())
    return number >= 1 && number <= list.rooms.size() ? std::optional(number - 1) : std::nullopt;
  return list.find(which);
}

}  // namespace qz::watch
