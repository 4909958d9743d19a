#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/Voice/VoiceIntent.h"
#include "Platform/Foundation/Task.h"

namespace lf {

// One contact of the address book: its names and its addresses in their own order.
struct VoiceContact {
    std::string givenName, familyName, nickname;
    std::vector<std::string> emails;
};

// The address book. Access is asked for once; without it every search finds nothing.
class ContactsSource {
  public:
    enum class Access { notDetermined, authorized, denied };
    virtual ~ContactsSource() = default;
    virtual Access access() = 0;
    virtual Task<void> requestAccess() = 0;
    // The contacts whose names match the spoken name, in the store's order.
    virtual std::vector<VoiceContact> matching(const std::string& name) = 0;
};

// This desktop has no address book the app can read: access is denied, which the mail dialogue turns into a
// question for the address. Logged once.
class UnavailableContacts final : public ContactsSource {
  public:
    Access access() override;
    Task<void> requestAccess() override { co_return; }
    std::vector<VoiceContact> matching(const std::string&) override { return {}; }
};

// An address book the user points the app at: a vCard file, or a folder of them (one contact per file, as
// synchronised address books keep them). Access is granted while it can be read; without one it reports denied.
class VCardContacts final : public ContactsSource {
  public:
    explicit VCardContacts(std::function<std::optional<std::filesystem::path>()> location)
        : location_(std::move(location)) {}
    Access access() override;
    Task<void> requestAccess() override { co_return; }
    // Contacts with a name word beginning with each word of the spoken name (case and accents aside), in file order.
    std::vector<VoiceContact> matching(const std::string& name) override;
    // The contacts of vCard text; cards without a name or an address are kept, broken lines are skipped.
    static std::vector<VoiceContact> parse(const std::string& text);
    // The vCard files of a location: the file itself, or the .vcf/.vcard files of the folder and its folders.
    static std::vector<std::filesystem::path> files(const std::filesystem::path& where);
    // The desktop's own address book where it is kept as vCards (Evolution's address book folders, KDE's contacts
    // folder), none when there is none.
    static std::optional<std::filesystem::path> desktopAddressBook(const std::filesystem::path& home);
    // Every contact of the location.
    std::vector<VoiceContact> all() { return load(); }
    // Where spoken names are looked up: the file or folder the user chose ("voiceContactsPath", "~/" for the home
    // folder), else the desktop's address book.
    static std::optional<std::filesystem::path> location(const std::string& chosen, const std::filesystem::path& home);

  private:
    std::vector<VoiceContact> load();
    std::function<std::optional<std::filesystem::path>()> location_;
};

namespace ContactLookup {
// An address spoken with an at sign comes back without its spaces; otherwise the first address of the first
// contact that has one, for the name's candidate spellings in order.
Task<std::optional<std::string>> email(std::string name, ContactsSource& contacts);
}  // namespace ContactLookup

namespace FileLookup {
// The user's Downloads, Desktop, Documents and Pictures folders (XDG user folders, else under the home folder).
std::vector<std::filesystem::path> folders(std::optional<MailRequest::Folder> folder, const std::filesystem::path& home);
// The most recently changed regular file, at most one folder deep, whose name holds every spoken word (or whose
// extension is one); the earlier folder wins a tie.
std::optional<std::filesystem::path> find(const std::string& name, const std::vector<std::filesystem::path>& folders);
}  // namespace FileLookup

// The applications, from their desktop entries.
namespace AppLookup {
struct Entry {
    std::string name;               // the entry's Name
    std::filesystem::path desktopFile;
};
// $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS' applications folders.
std::vector<std::filesystem::path> folders();
// Entries that launch an application and are not hidden, in folder and name order; an id seen in an earlier
// folder hides the later ones.
std::vector<Entry> entries(const std::vector<std::filesystem::path>& folders);
// Exact name, then a name that begins with the spoken one, then one that contains it.
std::optional<Entry> find(const std::string& name, const std::vector<Entry>& entries);
}  // namespace AppLookup

}  // namespace lf
