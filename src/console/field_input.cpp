// The field editor, one-key choices and the pause. Everything the operator
// sees is echoed here, key by key, since the terminal itself echoes nothing.
#include "console/field_input.h"

#include <algorithm>
#include <cstring>

#include "base/hex_text.h"
#include "console/terminal.h"

namespace {

int upper(int k) { return (k >= 'a' && k <= 'z') ? k - 32 : k; }

bool is_lead_code(int k) { return k == KEY_LEAD_NUL || k == KEY_LEAD_EXTENDED; }

// read_single_key reads one whole key: its code, or 0 for a key that
// produces no character. A cursor or function key (and, from a terminal, a
// character beyond ASCII) arrives as a lead code and a second code; both are
// taken here, so that neither is taken for a character (an arrow key must
// never add letters to a passphrase).
int read_single_key() {
  const int k = console_key();
  if (!is_lead_code(k)) return k;
  console_key();
  return 0;
}

// The last question put to the operator: the last line of its prompt.
char g_last_question[96];

void note_question(const char* prompt) {
  const char* line = std::strrchr(prompt, '\n');
  line = line == nullptr ? prompt : line + 1;
  std::size_t n = std::strlen(line);
  while (n > 0 && line[n - 1] == ' ') --n;
  n = std::min(n, sizeof g_last_question - 1);
  std::memcpy(g_last_question, line, n);
  g_last_question[n] = '\0';
}

void write_repeated(char c, int n) {
  for (int i = 0; i < n; ++i) terminal().write(&c, 1);
}

}  // namespace

void erase_chars(int n) {
  if (n <= 0) return;
  write_repeated('\b', n);
  write_repeated(' ', n);
  write_repeated('\b', n);
}

int input_field(const char* prompt, int length, std::uint16_t options, char* buffer) {
  note_question(prompt);
  const bool raw = options & FIELD_RAW;
  const bool bracketed = options & FIELD_BRACKETED;
  const bool secret = options & FIELD_SECRET;
  const bool hex_only = options & (FIELD_HEX_UPPER | FIELD_HEX);
  const bool digits_only = options & FIELD_DIGITS;
  const int capacity = raw ? length : length - 1;
  if (capacity < 0) return 0;

  int count;
  if (options & FIELD_START_EMPTY) {
    count = 0;
  } else if (raw) {
    count = length;
  } else {
    count = static_cast<int>(strnlen(buffer, static_cast<std::size_t>(length)));
    if (count > capacity) return 0;
  }

  // A secret is typed only once its prompt stands on the screen: what was
  // typed before may be the end of another custodian's passphrase.
  if (secret) terminal().discard_typeahead();
  if (bracketed) {
    con_printf("\n-> %s : [", prompt);
    write_repeated(' ', capacity);
    con_printf("]\r-> %s : [", prompt);
  } else {
    con_printf("\n-> %s : ", prompt);
  }
  for (int i = 0; i < count; ++i) {
    char shown = secret ? '*' : buffer[i];
    terminal().write(&shown, 1);
  }

  int result = -1;
  while (result < 0) {
    if (!raw) buffer[count] = '\0';
    int k = read_single_key();
    if (options & FIELD_HEX_UPPER) k = upper(k);
    // Every key that changes nothing rings the bell: a refused key must not
    // vanish without a sign, least of all from a passphrase typed blind.
    bool taken = false;
    if (k >= 32 && count < capacity) {
      // A key code past ASCII is no digit, whatever its low byte.
      if ((!hex_only || (k < 0x80 && is_hex_digit(static_cast<char>(k)))) && (!digits_only || (k >= '0' && k <= '9'))) {
        char c = static_cast<char>(k);
        char shown = secret ? '*' : c;
        terminal().write(&shown, 1);
        buffer[count++] = c;
        taken = true;
      }
    } else if (k == KEY_ENTER || k == KEY_LINE_FEED) {
      if (!bracketed || count == capacity) {
        result = 1;
        taken = true;
      }
    } else if (k == KEY_ESCAPE) {
      result = 0;
      taken = true;
    } else if (k == KEY_BACKSPACE && count > 0) {
      terminal().write("\b \b", 3);
      --count;
      taken = true;
    }
    if (!taken) terminal().bell();
  }
  if (secret) erase_chars(count);
  return result;
}

int ask_choice(const char* prompt, const char* keys) {
  note_question(prompt);
  // Only a key pressed once the question stands on the screen answers it.
  terminal().discard_typeahead();
  terminal().write(prompt, std::strlen(prompt));
  int k;
  for (;;) {
    k = upper(read_single_key());
    // Nobody is left to answer: Escape, which no caller takes for a yes.
    if (console_ended()) return KEY_ESCAPE;
    if (k != 0 && std::strchr(keys, k) != nullptr) break;
    terminal().bell();
  }
  if (k >= 33 && k <= 126) put_char(static_cast<char>(k));
  return k;
}

const char* last_question() { return g_last_question; }

void wait_any_key() {
  con_printf("\n(press any key)");
  // A key without a character is two codes; a second code left unread would
  // end the next pause at once (a listing's next page would scroll by unseen).
  if (is_lead_code(console_key())) console_key();
  erase_chars(15);
}
