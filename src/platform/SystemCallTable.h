// How a platform layer makes its call table from the rows of its call list
// (posix/SystemCallList.h, win32/SystemCallList.h): one field per row, filled with the row's
// real call unless a test build replaced it. The layer defines OMRU_SYSTEM_CALL_API, the
// calling convention of its calls, before it includes this.
#ifndef OMRU_PLATFORM_SYSTEM_CALL_TABLE_H
#define OMRU_PLATFORM_SYSTEM_CALL_TABLE_H

#define OMRU_SYSTEM_CALL_FIELD(member, Name, Result, failure, parameters, arguments, printed, \
                               real, errors)                                                  \
    Result(OMRU_SYSTEM_CALL_API* member) parameters;

#define OMRU_SYSTEM_CALL_REAL(member, Name, Result, failure, parameters, arguments, printed, real, \
                              errors)                                                              \
    .member = real,

#endif
