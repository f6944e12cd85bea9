/**
 * Runs the shell's start-up steps one after another. A step that fails is
 * logged and reported, and the steps after it still run: the shell must
 * still report ready and take the files the system opened meanwhile, or
 * every later menu action and opened file would be held forever.
 */

export interface StartupStep {
  name: string;
  run: () => Promise<void> | void;
}

export async function runStartupSteps(
  steps: readonly StartupStep[],
  onError: (step: string, error: unknown) => void,
): Promise<void> {
  for (const step of steps) {
    try {
      await step.run();
    } catch (error) {
      onError(step.name, error);
    }
  }
}
