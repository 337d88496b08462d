! Example control file of kts2hkl
instrument_file example.instr
scans 5
oxr_000101.nxs
oxr_000102.nxs
zebra_example.hdf
dmc_example.hdf
wombat_example.nx.hdf
ubmat
    0.1732  -0.1000   0.0000
    0.1000   0.1732   0.0000
    0.0000   0.0000   0.1429
