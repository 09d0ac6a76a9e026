// The applicant's answers, one zero-terminated text per field of the form.
#pragma once

inline constexpr int kRecordFields = 16;
inline constexpr int kFieldBytes = 82;

// Field numbers, in the order the form asks for them (BBS Name and Number aside) and the file
// lists them.
enum RecordField : int {
  kHandle,
  kAcronym,
  kEmailAddress,
  kAffiliate1,
  kAffiliate2,
  kAffiliate3,
  kReference1,
  kReference2,
  kReference3,
  kBbsName,
  kBbsNumber,
  kLine1,
  kLine2,
  kLine3,
  kLine4,
  kLine5,
};

struct ApplicationRecord {
  char fields[kRecordFields][kFieldBytes];
};
