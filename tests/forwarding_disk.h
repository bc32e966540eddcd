/*
 * Puts a second Disk object in front of an existing one, handing over arguments and results
 * unchanged and keeping no state except the reference. Only calls made through the wrapper can be
 * watched: when the wrapped disk calls one of its own methods, that call does not come back here,
 * so an override of status() would miss it.
 */
#pragma once

#include "files/disk.h"

// A disk that passes every call on to another, for tests that watch or
// hold a few of the calls: they override those and call the base for the
// rest.
class ForwardingDisk : public Disk {
 public:
  explicit ForwardingDisk(Disk& to) : to_(to) {}

  SourceProbe probe(const char* name) override { return to_.probe(name); }
  std::optional<FileStatus> status(const char* name) override { return to_.status(name); }
  std::optional<FileStatus> link_status(const char* name) override { return to_.link_status(name); }
  // buffer and length are the caller's own variables, passed on by reference, so an override can
  // inspect or alter them after the base call returns.
  ReadStatus read(const char* name, std::string& buffer, size_t& length, size_t limit,
                  const FileIdentity* skip) override {
    return to_.read(name, buffer, length, limit, skip);
  }
  bool passed_over(const char* name, const FileIdentity* skip) override { return to_.passed_over(name, skip); }
  bool list(std::string_view folder, const std::function<void(std::string_view)>& each) override {
    return to_.list(folder, each);
  }
  bool executable(const char* name) override { return to_.executable(name); }
  bool remove(const char* name) override { return to_.remove(name); }
  bool remove_or_say(const char* name, int& error) override { return to_.remove_or_say(name, error); }
  bool write_whole(const char* name, std::string_view text, int& error) override {
    return to_.write_whole(name, text, error);
  }
  bool replace(const std::string& name, std::string_view text, int& error) override {
    return to_.replace(name, text, error);
  }
  // The caller gets the wrapped disk's own file object, so later writes bypass this class; a test
  // that watches them must return its own OutputFile.
  std::unique_ptr<OutputFile> open_output(const char* name, int& error) override {
    return to_.open_output(name, error);
  }
  std::unique_ptr<InputFile> open_input(const char* name, bool nonblocking, FileStatus& status) override {
    return to_.open_input(name, nonblocking, status);
  }
  AttributeStatus attribute(const char* name, const char* attribute, std::string& value) override {
    return to_.attribute(name, attribute, value);
  }
  bool set_attribute(const char* name, const char* attribute, std::string_view value) override {
    return to_.set_attribute(name, attribute, value);
  }
  bool remove_attribute(const char* name, const char* attribute) override {
    return to_.remove_attribute(name, attribute);
  }
  bool set_time(const char* name, long long nanoseconds) override { return to_.set_time(name, nanoseconds); }
  std::optional<Digest> digest(const char* name) override { return to_.digest(name); }

 private:
  // Not owned: the wrapped disk must outlive this object.
  Disk& to_;
};
