#pragma once

#include <windows.h>

// What a judgement of a security descriptor found.
enum AccessVerdict {
    ACCESS_SAFE,       // only trusted accounts own it or hold the rights
    ACCESS_CHANGEABLE, // holder names an account that may make the change
    ACCESS_UNJUDGED    // holder.aceIndex names an entry this cannot judge
};

struct AccessHolder
{
    PSID sid;           // inside the descriptor judged, or Everyone for no list
    ACCESS_MASK rights; // all the entry grants it; 0 when it owns
    BOOL owns;
    BOOL onParent; // a link's holder: on the parent rather than the child
    DWORD aceIndex;
    BYTE aceType;
    DWORD next; // where a further judgement of the same object starts
};

// Judges security descriptors, reading nothing: who, besides SYSTEM,
// Administrators and TrustedInstaller, may change an object, or break the
// link from a folder to the folder inside it.
class CAccessJudge
{
public:
    // extraTrusted: one more account to trust, or NULL.
    explicit CAccessJudge(PSID extraTrusted);

    // Any untrusted owner, or untrusted grant of any of rights that applies
    // to the object itself; explicit and inherited grants alike. from:
    // 0 for the first finding, holder->next of the last for the next one.
    AccessVerdict Judge(PSECURITY_DESCRIPTOR descriptor, ACCESS_MASK rights, AccessHolder *holder,
                        DWORD from = 0) const;
    // Whether an untrusted account may delete, rename or replace child
    // inside parent; child NULL: not there yet, so whoever may create a
    // folder in parent may make it first. Findings on the child come first,
    // then those on the parent; from as for Judge.
    AccessVerdict JudgeLink(PSECURITY_DESCRIPTOR parent, PSECURITY_DESCRIPTOR child,
                            AccessHolder *holder, DWORD from = 0) const;
    BOOL IsTrusted(PSID sid) const;
    // What, on a parent, lets an account break the link to its child.
    static ACCESS_MASK ParentRights(BOOL childThere);

private:
    // Where, in a link's findings, those on the parent start: past any
    // entry an access list can hold.
    enum : DWORD { kParentFindings = 0x10000 };

    AccessVerdict JudgeList(PACL dacl, ACCESS_MASK rights, AccessHolder *holder, DWORD from) const;

    PSID m_extraTrusted;
};
