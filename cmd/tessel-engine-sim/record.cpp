#include "cmd/tessel-engine-sim/record.h"

#include <cerrno>

#include "base/format.h"
#include "json/json.h"

namespace enginesim {

using json::Field;

const json::FieldTable<RecordedHeader>& RecordedHeader::JSONFields() {
  static const json::FieldTable<RecordedHeader> table(
      "enginesim.RecordedHeader", {Field<&RecordedHeader::name>("name"), Field<&RecordedHeader::value>("value")});
  return table;
}

const json::FieldTable<RecordedRequest>& RecordedRequest::JSONFields() {
  static const json::FieldTable<RecordedRequest> table("enginesim.RecordedRequest",
                                                       {
                                                           Field<&RecordedRequest::service>("service"),
                                                           Field<&RecordedRequest::method>("method"),
                                                           Field<&RecordedRequest::path>("path"),
                                                           Field<&RecordedRequest::headers>("headers"),
                                                           Field<&RecordedRequest::body>("body"),
                                                       });
  return table;
}

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const RecordedHeader& h : headers) {
    if (h.name.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = lower(h.name[i]) == lower(name[i]);
    if (same) return h.value;
  }
  return std::nullopt;
}

base::Result<std::unique_ptr<RequestLog>> RequestLog::Create(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return base::Error::FromErrno(errno, base::Format("create record file %q", path));
  return std::unique_ptr<RequestLog>(new RequestLog(f));
}

RequestLog::~RequestLog() { std::fclose(file_); }

base::Result<void> RequestLog::Append(const RecordedRequest& request) {
  std::string line = TRY(json::Marshal(request));
  line += '\n';
  std::lock_guard lock(mu_);
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) {
    return base::Error::FromErrno(errno, "write record file");
  }
  return {};
}

base::Result<std::vector<RecordedRequest>> ParseRequestLog(std::string_view text) {
  std::vector<RecordedRequest> out;
  size_t line_no = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++line_no;
    if (line.empty()) continue;
    RecordedRequest r;
    auto read = json::Unmarshal(line, r, {.reject_unknown_fields = true});
    if (!read) return base::Errorf("record line %d: %w", line_no, read.error());
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace enginesim
