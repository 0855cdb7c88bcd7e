// The header fields of a message in mail form (RFC 5322): its date, its
// addresses and message ids under a domain, and text fields, folded and, when
// they hold more than printable ASCII, encoded (RFC 2047).
//
// Header lines end in LF alone, as the files of mail readers on this host
// do.  A field is folded at its blanks to lines of at most 78 characters
// where it can be; no line ever passes 998.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace weft {

// A message's date and time, read from the table's fields.
struct MailDate {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 4;  // 0 for Sunday; 1 January 1970 was a Thursday
};

// The table's date (MM/DD/YY, the year read as the work tables read it: 69
// to 99 are 19xx, 00 to 68 are 20xx) and time (HH:MM:SS).  A date that is no
// calendar day gives 1 January 1970; a time that is no time of day gives
// 00:00:00.
MailDate mail_date(const std::string& table_date, const std::string& table_time);
// Appends "Tue, 10 Mar 1992 08:12:45 -0000": the zone is unknown.
void append_rfc5322_date(std::string& out, const MailDate& d);
// Appends "Tue Mar 10 08:12:45 1992", the date of a From_ line.
void append_asctime_date(std::string& out, const MailDate& d);

// The domain of a capture's addresses and message ids unless one is given:
// its base name lower-cased, kept to letters, digits and '-', then
// ".forum.invalid" (a name that can never be a real host).
std::string default_domain(const std::string& capture_base);
// Whether `domain` is a host name: labels of letters, digits and '-',
// parted by dots, at most 253 characters.
bool valid_domain(const std::string& domain);

// Appends "<412205.S01@domain>" for message 412205 of section "01" (its
// trailing blanks dropped; "0" for none).
void append_message_id(std::string& out, int32_t number, std::string_view section,
                       std::string_view domain);

// A forum identifier as an address: "70000,101" gives
// "70000.101@domain".  An identifier whose commas do not make a dot-atom
// ("70000,") is quoted: "\"70000,\"@domain".
std::string address_of(std::string_view id, std::string_view domain);

// Appends an address field of one participant, from the name (UTF-8, one
// line) and the identifier: "Ann Example <70000.101@domain>", the address
// alone for no name, and a group, "All:;", for no identifier ("unknown:;"
// for no name either).  The name is a phrase: atoms, a quoted string, or
// encoded words.
void append_participant_field(std::string& out, std::string_view field, std::string_view name,
                              std::string_view id, std::string_view domain);

// Appends "<name>: <value>" and LF, folded at the value's blanks.
// REQUIRES: `value` is printable ASCII.
void append_field(std::string& out, std::string_view name, std::string_view value);

// Appends an unstructured field (a subject): as it is when it is printable
// ASCII that folds, else as encoded words.  `text` is UTF-8 on one line.
void append_text_field(std::string& out, std::string_view name, std::string_view text);

}  // namespace weft
