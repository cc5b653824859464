#!/usr/bin/python3
# Decodes DNS messages given as hex arguments with dnspython (an implementation apart from ours)
# and prints one line per message part, for the tests to compare:
#   header ID FLAGS
#   question NAME TYPE CLASS
#   answer|authority|additional NAME TTL CLASS TYPE DATA   (CLASS with "+flush" for the top bit)
# A message dnspython cannot read prints "error" and its reason.
import sys

import dns.message
import dns.rdataclass
import dns.rdatatype

# mDNS puts the cache-flush bit on top of a record's class; the record is IN's all the same. The
# bit is noted in the order the records come (one record per rrset keeps that order).
_flushed = []
_parse_rr_header = dns.message.Message._parse_rr_header


def _parse_rr_header_of_mdns(self, section, name, rdclass, rdtype):
    if section == 0:  # a question: its top bit asks for a direct answer, shown as it is
        return _parse_rr_header(self, section, name, rdclass, rdtype)
    _flushed.append(bool(rdclass & 0x8000))
    return _parse_rr_header(self, section, name, dns.rdataclass.RdataClass.make(rdclass & 0x7FFF), rdtype)


dns.message.Message._parse_rr_header = _parse_rr_header_of_mdns


def text(name):
    return name.to_text()


def show(wire):
    _flushed.clear()
    try:
        m = dns.message.from_wire(wire, ignore_trailing=False, one_rr_per_rrset=True)
    except Exception as e:  # noqa: BLE001 - any failure is the answer
        print("error", type(e).__name__)
        return
    print("header", m.id, hex(m.flags))
    for q in m.question:
        print("question", text(q.name), dns.rdatatype.to_text(q.rdtype), hex(q.rdclass))
    flushed = iter(_flushed)
    for section, rrsets in (("answer", m.answer), ("authority", m.authority), ("additional", m.additional)):
        for rrset in rrsets:
            flush = "+flush" if next(flushed) else ""
            for rd in rrset:
                print(section, text(rrset.name), rrset.ttl, dns.rdataclass.to_text(rrset.rdclass) + flush,
                      dns.rdatatype.to_text(rrset.rdtype), rd.to_text())


for arg in sys.argv[1:]:
    show(bytes.fromhex(arg))
    print("end")
