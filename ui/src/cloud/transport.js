export async function applyAppConfig(reply) {}
