/* TCP header flags (byte 13 of the header), for the engine files that read
 * them. Engine-internal. */
#ifndef OXLO_TCP_FLAGS_H
#define OXLO_TCP_FLAGS_H

#define OXLO_TCP_FIN 0x01u
#define OXLO_TCP_SYN 0x02u
#define OXLO_TCP_RST 0x04u
#define OXLO_TCP_PSH 0x08u
#define OXLO_TCP_ACK 0x10u
#define OXLO_TCP_URG 0x20u
#define OXLO_TCP_ECE 0x40u
#define OXLO_TCP_CWR 0x80u

#endif
