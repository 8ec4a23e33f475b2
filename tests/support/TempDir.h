#pragma once

#include <string>
#include <vector>

namespace cd::test {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
// The names in a folder, sorted (to check that nothing else was left there).
std::vector<std::string> namesIn(const std::string& folder);
// Sets the last-write time (seconds and nanoseconds since the epoch).
void setMtime(const std::string& path, long long seconds, long nanoseconds = 0);

} // namespace cd::test
