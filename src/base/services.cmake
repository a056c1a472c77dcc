# version info, interface registry, logger, folders
