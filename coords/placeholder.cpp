// placeholder until the coords library has sources
