// The registration order of a builtin family whose members are registered
// by the files of several layers: the family's registrar registers them
// all, then puts them into the family's table order.
#pragma once

// A family's table: the names in registration order with their argument
// counts.
struct BuiltinOrderRow
{
    const char* name;
    int argc;
};

// Puts the entries registered from index first on into the table's order:
// for each row the first not yet placed entry of that name, given the row's
// argument count; entries no row names follow in the order they came, rows
// no entry answers are skipped.
void Builtin_Arrange(int first, const BuiltinOrderRow* rows, int count);
