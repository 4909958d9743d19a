#pragma once
#include <filesystem>
#include <string>

namespace lf::test {

// Points HOME and the XDG variables at a new temporary folder for its lifetime, then restores and removes it.
class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const std::filesystem::path& path() const { return root_; }

  private:
    std::filesystem::path root_;
    std::string saved_[7];
    bool had_[7] = {};
};

// A fresh empty folder, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return root_; }

  private:
    std::filesystem::path root_;
};

// Where tests save images and other artefacts for a person to look at.
std::filesystem::path artifactsDir();

// The source tree's root, for tests that read the repository's own resources.
std::filesystem::path sourceDir();

}  // namespace lf::test
