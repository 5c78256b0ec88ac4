#pragma once

// Shared by the package tests: the archives of tests/support/make_packages.py (made
// once per test program), a listing of a folder tree to compare before and after,
// and running a program to its end with its exit status.

#include "support/TempFolder.h"

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace test
{
    // The folder holding every "<case>.package" file.
    inline const juce::File& packagesFolder()
    {
        static std::unique_ptr<TempFolder> folder;
        if (folder == nullptr)
        {
            folder = std::make_unique<TempFolder> ("fernhall-packages");
            juce::ChildProcess python;
            const bool started = python.start (juce::StringArray { "/usr/bin/python3", FERNHALL_MAKE_PACKAGES,
                                                                   folder->dir.getFullPathName() });
            const auto output = started ? python.readAllProcessOutput() : juce::String ("python3 did not start");
            if (! started || python.getExitCode() != 0)
                std::fprintf (stderr, "make_packages.py failed: %s\n", output.toRawUTF8());
        }
        return folder->dir;
    }

    inline juce::File package (const juce::String& name)
    {
        return packagesFolder().getChildFile (name + ".package");
    }

    // The names in a folder, hidden ones included, links not followed, sorted.
    inline std::vector<std::string> rawNames (const std::string& folder)
    {
        std::vector<std::string> out;
        if (DIR* dir = ::opendir (folder.c_str()))
        {
            while (auto* e = ::readdir (dir))
                if (std::strcmp (e->d_name, ".") != 0 && std::strcmp (e->d_name, "..") != 0)
                    out.emplace_back (e->d_name);
            ::closedir (dir);
        }
        std::sort (out.begin(), out.end());
        return out;
    }

    inline std::vector<std::string> names (const juce::File& folder)
    {
        return rawNames (folder.getFullPathName().toStdString());
    }

    // Every entry below `root` (the root itself excluded), with its kind, mode and size
    // or link target: "d755", "f644 12", "l -> target". Links are not followed.
    inline std::map<std::string, std::string> listing (const juce::File& root)
    {
        std::map<std::string, std::string> out;
        std::vector<std::string> pending { "" };
        const std::string base = root.getFullPathName().toStdString();
        while (! pending.empty())
        {
            const auto rel = pending.back();
            pending.pop_back();
            for (const auto& name : rawNames (rel.empty() ? base : base + "/" + rel))
            {
                const auto childRel = rel.empty() ? name : rel + "/" + name;
                const auto full = base + "/" + childRel;
                struct stat st {};
                if (::lstat (full.c_str(), &st) != 0)
                    continue;
                char mode[8];
                std::snprintf (mode, sizeof mode, "%o", (unsigned) (st.st_mode & 07777));
                if (S_ISDIR (st.st_mode))
                {
                    out[childRel] = std::string ("d") + mode;
                    pending.push_back (childRel);
                }
                else if (S_ISLNK (st.st_mode))
                {
                    char target[4096] = {};
                    const auto n = ::readlink (full.c_str(), target, sizeof target - 1);
                    out[childRel] = "l -> " + std::string (target, n > 0 ? (size_t) n : 0);
                }
                else
                {
                    out[childRel] = std::string ("f") + mode + " " + std::to_string ((long long) st.st_size);
                }
            }
        }
        return out;
    }

    // listing() with each file's SHA-256 added: two trees with equal snapshots hold the
    // same names, kinds, modes, link targets and bytes.
    inline std::map<std::string, std::string> snapshot (const juce::File& root)
    {
        auto list = listing (root);
        for (auto& [rel, what] : list)
            if (what[0] == 'f')
                what += " " + juce::SHA256 (root.getChildFile (rel)).toHexString().toStdString();
        return list;
    }

    // Runs a program with its arguments, standard output into `output`, and waits for
    // it; the raw wait status.
    inline int runToEnd (const std::vector<std::string>& args, const juce::File& output)
    {
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            const int fd = ::open (output.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0)
            {
                ::dup2 (fd, 1);
                ::close (fd);
            }
            std::vector<char*> argv;
            for (const auto& a : args)
                argv.push_back (const_cast<char*> (a.c_str()));
            argv.push_back (nullptr);
            ::execv (argv[0], argv.data());
            ::_exit (127);
        }
        int status = 0;
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
        return status;
    }
}
