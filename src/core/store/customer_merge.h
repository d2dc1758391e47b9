#pragma once

namespace tavlo {

class Clock;
class Database;

// Merges active customers whose names differ only in letter case or in
// leading and trailing blanks into the one with the smallest id: their sales,
// sale returns and ledger rows move to it, the others are deleted, a
// settlement entry makes the ledger agree with the sum of the former
// balances, and the running balances are recomputed in date order.
void mergeDuplicateCustomers(Database& db, Clock& clock);

}  // namespace tavlo
