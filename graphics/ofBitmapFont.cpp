// Placeholder until the font lands.
